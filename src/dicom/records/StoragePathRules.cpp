#include "dicom/records/StoragePathRules.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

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
    segment.replace(QLatin1Char('/'), QLatin1String("[sl]"));
    segment.replace(QLatin1Char('\\'), QLatin1String("[bs]"));
    return segment;
}

QString folderSegment(const QString& value)
{
    if (!isDotSegment(value))
        return valueSegment(value);
    return QString(value).replace(QLatin1Char('.'), QLatin1String("[dt]"));
}

bool hasNoDotSegment(const QString& path)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList segments = path.split(separators);
    return std::none_of(segments.cbegin(), segments.cend(), isDotSegment);
}

bool segmentsFitFileNames(const QString& path)
{
    constexpr int longestFileName = 255;
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::all_of(segments.cbegin(), segments.cend(),
                       [](const QString& segment) { return QFile::encodeName(segment).size() <= longestFileName; });
}

bool liesUnder(const QString& root, const QString& path)
{
    QString cleanRoot = QDir::cleanPath(root);
    if (!cleanRoot.endsWith(QLatin1Char('/')))
        cleanRoot += QLatin1Char('/');
    const QString cleanPath = QDir::cleanPath(path);
    return cleanPath.startsWith(cleanRoot) && cleanPath.size() > cleanRoot.size();
}

}
