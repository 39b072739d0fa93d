#include "api/ZipDownload.h"

#include "core/ZipArchiveWriter.h"
#include "core/logging/LogStream.h"
#include "http/TemporaryFileBodyWriter.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTime>

using Http::ResponseData;

namespace {

// Names come from stored UIDs: anything but UID characters is replaced, so that a name can
// neither leave the temporary folder nor break the header it is written into.
QString safeName(QString name)
{
    static const QRegularExpression unsafe(QStringLiteral("[^0-9A-Za-z._-]"));
    return name.replace(unsafe, QStringLiteral("_"));
}

// A fresh archive path in the folder: the prefix, the time to the millisecond and a unique part,
// so that two downloads in the same millisecond never share a file.
QString reserveArchivePath(const QString& folder, const QString& prefix)
{
    QTemporaryFile reserved(
        QStringLiteral("%1/%2_%3_XXXXXX.zip")
            .arg(folder, safeName(prefix), QTime::currentTime().toString(QStringLiteral("hhmmsszzz"))));
    reserved.setAutoRemove(false);
    return reserved.open() ? reserved.fileName() : QString();
}

}  // namespace

ResponseData ZipDownload::answer(const QStringList& paths, const QString& archivePrefix, const QString& attachmentName)
{
    const QString folder = ServicesSettings::instance()->workFolder();
    if (!QDir().mkpath(folder)) {
        logWarn(LogModuleTag::Http) << "ZipDownload: Cannot create temporary directory " << folder;
        return ResponseData::internalServerError();
    }
    const QString archivePath = reserveArchivePath(folder, archivePrefix);
    if (archivePath.isEmpty() || !ZipArchiveWriter::createArchive(archivePath, paths, QString()))
        return ResponseData::internalServerError();
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        archive.remove();
        return ResponseData::internalServerError();
    }
    ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, QStringLiteral("application/zip"));
    Http::Headers::add(answer.headers, Http::Headers::contentDisposition,
                       QStringLiteral("filename=\"%1\"").arg(safeName(attachmentName)));
    answer.body = std::make_unique<Http::TemporaryFileBodyWriter>(archivePath, archive.size());
    return answer;
}
