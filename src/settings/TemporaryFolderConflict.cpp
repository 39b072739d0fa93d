/*
 * Compares a temporary folder with the storage paths from the database and with the log folder,
 * and words the first conflict found. The of() overloads gather the folders, among() goes through
 * them, and relationOf() decides each case. Callers must tell a null result, where the storages
 * could not be read, from an empty text, where nothing conflicts.
 */
#include "settings/TemporaryFolderConflict.h"

#include "core/logging/LogStream.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "settings/FolderValidation.h"
#include "settings/LoggingSettings.h"

namespace {

// How the temporary folder stands to the kept folder, empty when apart.
QString relationOf(const QString& temporaryFolder, const QString& kept, const QString& what)
{
    // A folder that is not set cannot conflict.
    if (kept.trimmed().isEmpty())
        return QString();
    const bool holds = isPathInsideFolder(kept, temporaryFolder);
    const bool inside = isPathInsideFolder(temporaryFolder, kept);
    // Each folder inside the other means they are the same, so this must come before the one-sided
    // cases. With /srv as the temporary folder and /srv/pacs kept, only holds is true.
    if (holds && inside)
        return QStringLiteral("is %1 %2").arg(what, kept);
    if (holds)
        return QStringLiteral("holds %1 %2").arg(what, kept);
    if (inside)
        return QStringLiteral("lies inside %1 %2").arg(what, kept);
    return QString();
}

}  // namespace

std::optional<QString> TemporaryFolderConflict::of(const QString& temporaryFolder)
{
    return of(temporaryFolder, LoggingSettings::instance()->dirPath());
}

std::optional<QString> TemporaryFolderConflict::of(const QString& temporaryFolder, const QString& logFolder)
{
    SqlConnection connection;
    const DbResult<RecordList<StorageDevice>> devices = DicomStorageDevicesDAO::selectAll(connection);
    if (!devices) {
        logWarn(LogModuleTag::Storage) << "Cannot read the storages: " << devices.error().text();
        return std::nullopt;
    }
    QStringList storages;
    for (const auto& device : *devices)
        storages << device->storagePath();
    return among(temporaryFolder, storages, logFolder);
}

QString TemporaryFolderConflict::refusal(const QString& temporaryFolder, const QString& conflict)
{
    return QStringLiteral("The temporary folder %1 %2: name a folder apart from the storages and the log folder")
        .arg(temporaryFolder, conflict);
}

QString TemporaryFolderConflict::among(const QString& temporaryFolder, const QStringList& storages,
                                       const QString& logFolder)
{
    // Storages come first, so a folder that conflicts with both a storage and the log folder is
    // reported for the storage.
    for (const QString& storage : storages) {
        const QString relation = relationOf(temporaryFolder, storage, QStringLiteral("the storage"));
        if (!relation.isEmpty())
            return relation;
    }
    return relationOf(temporaryFolder, logFolder, QStringLiteral("the log folder"));
}
