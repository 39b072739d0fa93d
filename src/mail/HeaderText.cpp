/*
 * Checks and encodes texts before they are written into mail headers or SMTP commands.
 */
#include "mail/HeaderText.h"

#include <algorithm>

namespace Email {

bool isSafeAddressText(const QString& text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('<') || c == QLatin1Char('>');
    });
}

QString encodedHeaderText(const QString& text)
{
    constexpr ushort firstPrintable = 0x20;
    constexpr ushort lastPrintable = 0x7e;
    const bool printableAscii = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= firstPrintable && c.unicode() <= lastPrintable;
    });
    // An empty text counts as printable and comes back unchanged, while "ü" (bytes C3 BC) becomes
    // "=?utf-8?B?w7w=?=".
    if (printableAscii)
        return text;
    return QStringLiteral("=?utf-8?B?%1?=").arg(QString::fromLatin1(text.toUtf8().toBase64()));
}

}
