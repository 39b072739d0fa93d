/*
 * Rewrites attribute values so that each stays a single path segment, and checks finished paths
 * for dot segments and for lying inside a root.
 */
#include "dicom/StoragePathRules.h"

#include <QDir>
#include <QRegularExpression>

namespace StoragePathRules {

namespace {

bool isDotSegment(const QString& segment)
{
    return segment == QLatin1String(".") || segment == QLatin1String("..");
}

}  // namespace

QString valueSegment(const QString& value)
{
    QString segment = value;
    // "a/b" becomes "a[sl]b". A value of ".." passes unchanged here; folderSegment deals with
    // that.
    segment.replace(QLatin1Char('/'), QLatin1String("[sl]"));
    segment.replace(QLatin1Char('\\'), QLatin1String("[bs]"));
    return segment;
}

QString folderSegment(const QString& value)
{
    if (!isDotSegment(value))
        return valueSegment(value);
    // ".." becomes "[dt][dt]", while dots within a longer name such as "1.2" are kept.
    return QString(value).replace(QLatin1Char('.'), QLatin1String("[dt]"));
}

bool hasNoDotSegment(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList segments = path.split(separators);
    return std::none_of(segments.cbegin(), segments.cend(), isDotSegment);
}

bool liesUnder(const QString& root, const QString& path)
{
    QString cleanRoot = QDir::cleanPath(root);
    // Without the closing slash, "/data2/x" would count as lying under "/data".
    if (!cleanRoot.endsWith(QLatin1Char('/')))
        cleanRoot += QLatin1Char('/');
    const QString cleanPath = QDir::cleanPath(path);
    return cleanPath.startsWith(cleanRoot) && cleanPath.size() > cleanRoot.size();
}

}
