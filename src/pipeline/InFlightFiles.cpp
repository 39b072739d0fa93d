/*
 * Keeps a small note on disk for each file on its way into a storage, so that an interrupted store
 * can be cleaned up later. note() writes the stored path and the object's UID, and clear() removes
 * the note once the index names the file. recover() goes through the notes left behind, asks the
 * index where each object is, and lets settle() delete or restore files accordingly. When the
 * index or the storages can't be read, the notes stay for another run.
 */
#include "pipeline/InFlightFiles.h"

#include "core/KnownFolders.h"
#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "core/FileUtils.h"
#include "dicom/records/StoragePathRules.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The files an interrupted replacement set aside next to the stored path (StorageFiles names them
// "<stored path>.replaced-<uuid>").
QStringList inFlightReplacedBackupsOf(const QString& storedPath)
{
    const QFileInfo stored(storedPath);
    const QStringList names = stored.dir().entryList({stored.fileName() + QStringLiteral(".replaced-*")}, QDir::Files);
    QStringList paths;
    for (const QString& name : names)
        paths << stored.dir().filePath(name);
    return paths;
}

struct InFlightNote {
    QString storedPath;
    QString sopInstanceUid;
};

std::optional<InFlightNote> readInFlightNote(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    // A note is exactly two non-empty lines without a final newline: "P\nU" is read, while "P\n"
    // has an empty second part and is refused.
    if (lines.size() != 2 || lines[0].isEmpty() || lines[1].isEmpty())
        return std::nullopt;
    return InFlightNote{lines[0], lines[1]};
}

// A note only ever names a path in a storage; anything else is left alone, whoever wrote it.
bool inFlightLiesInAStorage(const QString& path, const RecordList<StorageDevice>& storages)
{
    // The dot check comes first because a path such as /s1/../x begins with the root /s1 yet
    // points outside it.
    if (!StoragePathRules::hasNoDotSegment(path))
        return false;
    return std::any_of(storages.begin(), storages.end(), [&path](const std::unique_ptr<StorageDevice>& storage) {
        return StoragePathRules::liesUnder(storage->storagePath(), path);
    });
}

// Unknown is kept apart from Elsewhere because Elsewhere makes settle() delete the stored file,
// which a failed lookup must not cause.
enum class InFlightIndexedAt { ThisPath, Elsewhere, Unknown };

InFlightIndexedAt inFlightWhereIndexed(const QString& storedPath, const QString& sopInstanceUid)
{
    SqlConnection connection;
    const DbResult<QSharedPointer<DicomObject>> object
        = DicomObjectsDAO::selectWithFullPath(connection, sopInstanceUid, QString(), QString());
    if (object.isFailure()) {
        logWarn(LogModuleTag::Storage) << "InFlightFiles: cannot look up object " << sopInstanceUid << ": "
                                       << object.error().text();
        return InFlightIndexedAt::Unknown;
    }
    // Both paths are cleaned so that /s1//a and /s1/a count as the same. An object the index does
    // not hold counts as Elsewhere.
    return object && QDir::cleanPath((*object)->filePath()) == QDir::cleanPath(storedPath)
        ? InFlightIndexedAt::ThisPath
        : InFlightIndexedAt::Elsewhere;
}

// Three system calls: the note is written whole by one write to a new file.
bool inFlightWriteNew(const QString& path, const QByteArray& text)
{
    // O_EXCL makes the call fail when the note already exists, so another item's note is never
    // overwritten.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return false;
    // A short write counts as a failure, just as an error does; the file is then removed so that
    // no partial note remains.
    const bool written = ::write(descriptor, text.constData(), size_t(text.size())) == text.size();
    const bool closed = ::close(descriptor) == 0;
    if (written && closed)
        return true;
    ::unlink(QFile::encodeName(path).constData());
    return false;
}

}  // namespace

QString InFlightFiles::folderOf(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(folderName);
}

QString InFlightFiles::note(KnownFolders& folders, const QString& receivedPath, const QString& storedPath,
                            const QString& sopInstanceUid)
{
    const QString folder = folderOf(ServicesSettings::instance()->workFolder());
    // The received file's name is unique among the files in flight, the UID among the items.
    const QString notePath
        = folder + QLatin1Char('/') + receivedPath.section(QLatin1Char('/'), -1) + QLatin1Char('_') + sopInstanceUid;
    if (folders.make(folder) && inFlightWriteNew(notePath, (storedPath + QLatin1Char('\n') + sopInstanceUid).toUtf8()))
        return notePath;
    logWarn(LogModuleTag::StoreService) << " InFlightFiles: cannot write the note for " << storedPath << ": "
                                        << std::strerror(errno);
    // The folder may have been removed since it was made, so it is forgotten and the next note
    // does not rely on it.
    folders.forget(folder);
    // The empty path tells the caller that there is no note; clear() accepts it and does nothing.
    return QString();
}

void InFlightFiles::clear(const QString& notePath)
{
    if (!notePath.isEmpty())
        ::unlink(QFile::encodeName(notePath).constData());
}

// Brings the files at one path in line with the index. Running it again after an interruption does
// no harm, as a file already removed or restored is simply found so.
void InFlightFiles::settle(const QString& storedPath, bool indexedAtPath)
{
    if (!indexedAtPath) {
        if (QFileInfo::exists(storedPath) && removeFileLogged(storedPath))
            logInfo(LogModuleTag::StoreService)
                << " InFlightFiles: removed " << storedPath << ", stored by an interrupted run but never indexed";
        return;
    }
    // The index names the path: the set-aside file returns when the new one never got there.
    for (const QString& backup : inFlightReplacedBackupsOf(storedPath)) {
        // With the stored file missing and two backups present, the first is renamed into place;
        // the second then finds the path taken and is deleted.
        if (!QFileInfo::exists(storedPath) && QFile::rename(backup, storedPath))
            continue;
        removeFileLogged(backup);
    }
}

void InFlightFiles::recover(const QString& notesParent, Writer writer)
{
    const QDir folder(folderOf(notesParent));
    const QStringList names = folder.entryList(QDir::Files);
    if (names.isEmpty())
        return;
    // The lambda's end gives the connection back before the loop below, where each lookup takes
    // one of its own.
    const RecordList<StorageDevice> storages = [] {
        SqlConnection connection;
        DbResult<RecordList<StorageDevice>> read = DicomStorageDevicesDAO::selectAll(connection);
        if (read.isFailure())
            logWarn(LogModuleTag::Storage) << "InFlightFiles: cannot read the storages: " << read.error().text();
        return std::move(read).valueOr({});
    }();
    // Without storages no noted path can be checked, so every note is left in place.
    if (storages.empty())
        return;
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        const std::optional<InFlightNote> note = readInFlightNote(file);
        // An unreadable file is left alone when the folder belongs to the earlier writer;
        // otherwise it falls through and is removed below.
        if (!note && writer == Writer::EarlierVersion)
            continue;
        if (note && inFlightLiesInAStorage(note->storedPath, storages)) {
            const InFlightIndexedAt indexed = inFlightWhereIndexed(note->storedPath, note->sopInstanceUid);
            // The note is kept, so a later run can decide once the index answers.
            if (indexed == InFlightIndexedAt::Unknown)
                continue;
            settle(note->storedPath, indexed == InFlightIndexedAt::ThisPath);
        }
        // The note goes last: a stop before this point leaves it to be settled again. A note
        // naming a path outside the storages is removed without touching that path.
        file.remove();
    }
}
