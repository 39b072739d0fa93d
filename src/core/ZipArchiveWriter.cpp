/*
 * Creates the archive, adds the listed files one after another and closes it, logging a warning at
 * the first step that fails. A failure ends the work at once and deletes what was written, so the
 * caller finds either a finished archive or none.
 */
#include "core/ZipArchiveWriter.h"

#include "core/ZipArchive.h"
#include "core/logging/LogStream.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

bool addFile(ZipArchive& zip, const QString& path)
{
    const QString entryName = QFileInfo(path).fileName();
    QString error;
    const ZipArchive::AddResult result = zip.addFile(path, entryName, ZipArchive::NameEncoding::Local, error);
    if (result == ZipArchive::AddResult::Added)
        return true;
    if (result == ZipArchive::AddResult::SourceNotOpened)
        logWarn(LogModuleTag::Http) << "Cannot open file " << path << " error: " << error;
    else
        logWarn(LogModuleTag::Http) << "Cannot add file " << entryName << " to the archive: " << error;
    return false;
}

// Returns false so that a failing caller can clean up and report in one statement.
bool zipArchiveWriterFail(const QString& archivePath)
{
    QFile::remove(archivePath);
    return false;
}

}  // namespace

bool ZipArchiveWriter::createArchive(const QString& archivePath, const QStringList& fileNames, QString folder)
{
    std::unique_ptr<ZipArchive> zip = ZipArchive::create(archivePath);
    if (!zip) {
        logWarn(LogModuleTag::Http) << "Cannot create archive file " << archivePath;
        return false;
    }
    logDebug(LogModuleTag::Http) << "Start creating the archive " << archivePath
                                 << " (files count: " << fileNames.size() << ")";
    QElapsedTimer timer;
    timer.start();
    // An empty folder stays empty, so full paths pass unchanged; otherwise "/data" and "a.dcm"
    // join as "/data/a.dcm".
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    for (const QString& name : fileNames) {
        if (!addFile(*zip, folder + name)) {
            // Destroying the archive closes its file before that file is removed.
            zip.reset();
            return zipArchiveWriterFail(archivePath);
        }
    }
    // The central directory is written only now, so this can fail after each file was added. The
    // handle is dropped even then, and the destructor does not close it twice.
    if (!zip->close()) {
        logWarn(LogModuleTag::Http) << "Cannot finish the archive " << archivePath;
        return zipArchiveWriterFail(archivePath);
    }
    logTrace(LogModuleTag::Http) << "The archive " << archivePath << " created at " << timer.elapsed() << " msec";
    return true;
}
