/*
 * Independent helpers for file names, free space and deletion, which tell of failure by their
 * return value. The only state kept between calls is the substitution table.
 */
#include "core/FileUtils.h"

#include "core/logging/LogStream.h"

#include <QFile>
#include <QHash>

#include <sys/statvfs.h>

namespace {

const QHash<QChar, QString>& fileNameSubstitutions()
{
    // Built on the first call and only read afterwards, so threads can share it without a lock. No
    // substitute may contain a key of the table, or cleaning a name twice would change it again.
    static const QHash<QChar, QString> table{
        {QLatin1Char(':'), QStringLiteral("-")},    {QLatin1Char(' '), QStringLiteral("_")},
        {QLatin1Char('>'), QStringLiteral("[gt]")}, {QLatin1Char('<'), QStringLiteral("[lt]")},
        {QLatin1Char('?'), QStringLiteral("[qs]")}, {QLatin1Char('*'), QStringLiteral("[as]")},
        {QLatin1Char('|'), QStringLiteral("[vb]")}, {QLatin1Char('"'), QStringLiteral("[qt]")},
    };
    return table;
}

}  // namespace

QString sanitizeFileName(const QString& text)
{
    const QHash<QChar, QString>& table = fileNameSubstitutions();
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const auto substitute = table.constFind(c);
        if (substitute == table.cend())
            result += c;
        else
            result += *substitute;
    }
    return result;
}

quint32 freeDiskSpace(const QString& path)
{
    struct statvfs volume { };
    if (statvfs(QFile::encodeName(path).constData(), &volume) != 0)
        return 0;
    // The product is taken in 64 bits, and the shift then rounds down to whole MiB: 1,572,864
    // bytes give 1, and less than one MiB gives 0, as a failed query does.
    const quint64 bytes = quint64(volume.f_bavail) * quint64(volume.f_frsize);
    return quint32(bytes >> 20);
}

bool removeFileLogged(const QString& path)
{
    if (!QFile::exists(path)) {
        logDebug() << "Remove file: File " << path << " doesn't exist";
        return true;
    }
    if (QFile::remove(path)) {
        logTrace() << "Remove file " << path << " is done!";
        return true;
    }
    logError() << "Remove file " << path << " error! Permission denied or file locked by another process.";
    return false;
}
