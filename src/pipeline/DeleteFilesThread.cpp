/*
 * Deletes a list of files and then, if one is named, their folder, as a job on the global thread
 * pool. The job only logs its failures, since nobody waits for its result. The folder walk gets
 * its stopping points from walkRoots.
 */
#include "pipeline/DeleteFilesThread.h"

#include "core/logging/LogStream.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "pipeline/StorageFiles.h"
#include "settings/ServicesSettings.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <exception>

QStringList DeleteFilesThread::walkRoots()
{
    const ServicesSettings& services = *ServicesSettings::instance();
    QStringList roots{services.temporaryFolder(), services.workFolder()};
    SqlConnection connection;
    const DbResult<RecordList<StorageDevice>> devices = DicomStorageDevicesDAO::selectAll(connection);
    if (!devices) {
        logWarn(LogModuleTag::Storage) << "DeleteFilesThread: cannot read the storages: " << devices.error().text();
        return roots;
    }
    for (const auto& device : *devices)
        roots << device->storagePath();
    return roots;
}

DeleteFilesThread::DeleteFilesThread(QStringList files, QString folder, KnownFolders* known)
    : m_files(std::move(files)), m_folder(std::move(folder)), m_known(known)
{
}

void DeleteFilesThread::start(QStringList files, QString folder, KnownFolders* known)
{
    // The pool owns the job and deletes it after run(), so the pointer must not be kept here.
    QThreadPool::globalInstance()->start(new DeleteFilesThread(std::move(files), std::move(folder), known), 0);
}

void DeleteFilesThread::run()
{
    // An exception that left run() would escape the pool's thread and end the process, so both
    // kinds are caught and logged.
    try {
        QElapsedTimer timer;
        timer.start();
        for (const QString& path : qAsConst(m_files))
            StorageFiles::removeOrRecord(path);
        // An empty folder name means that only the files were to go.
        if (!m_folder.isEmpty())
            removeFolder();
        logTrace(LogModuleTag::Http) << "Deleting files time: " << timer.elapsed() << " msec";
    } catch (const std::exception& error) {
        logError(LogModuleTag::Http) << "Deleting files failed: " << error.what();
    } catch (...) {
        logError(LogModuleTag::Http) << "Deleting files failed";
    }
}

void DeleteFilesThread::removeFolder() const
{
    // The roots are read here, on the pool's thread, so that the caller of start() does not wait
    // for the database.
    if (!StorageFiles::removeFolderAndEmptyParents(m_folder, walkRoots(), m_known))
        logWarn(LogModuleTag::Http) << "Not all files or directory was removed from " << m_folder;
}
