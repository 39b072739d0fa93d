/*
 * Looks up a Specific Character Set in a fixed table and returns the charset name that HTTP uses
 * for it.
 */
#include "api/DicomXmlCharset.h"

#include <QHash>

QString DicomXmlCharset::of(const QString& specificCharacterSet)
{
    // Only single-byte sets without code extensions and UTF-8 have one HTTP charset name.
    static const QHash<QString, QString> names{
        {QStringLiteral("ISO_IR 100"), QStringLiteral("ISO-8859-1")},
        {QStringLiteral("ISO_IR 101"), QStringLiteral("ISO-8859-2")},
        {QStringLiteral("ISO_IR 109"), QStringLiteral("ISO-8859-3")},
        {QStringLiteral("ISO_IR 110"), QStringLiteral("ISO-8859-4")},
        {QStringLiteral("ISO_IR 144"), QStringLiteral("ISO-8859-5")},
        {QStringLiteral("ISO_IR 127"), QStringLiteral("ISO-8859-6")},
        {QStringLiteral("ISO_IR 126"), QStringLiteral("ISO-8859-7")},
        {QStringLiteral("ISO_IR 138"), QStringLiteral("ISO-8859-8")},
        {QStringLiteral("ISO_IR 148"), QStringLiteral("ISO-8859-9")},
        {QStringLiteral("ISO_IR 192"), QStringLiteral("UTF-8")},
        {QStringLiteral("Windows-1251"), QStringLiteral("Windows-1251")},
    };
    // The whole text must match exactly: "ISO_IR 100" gives "ISO-8859-1", while "iso_ir 100" or
    // two values joined by a backslash find no entry and give the empty default string.
    return names.value(specificCharacterSet);
}
