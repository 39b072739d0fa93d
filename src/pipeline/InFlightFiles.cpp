#include "pipeline/InFlightFiles.h"

#include "core/KnownFolders.h"
#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/DicomStorageDevicesDAO.h"
#include "dicom/FileUtils.h"
#include "dicom/StoragePathRules.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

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

// A link's target, or the contents of a note written as a file.
std::optional<QByteArray> inFlightNoteText(QFile& file)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(file.fileName()).constData(), target, sizeof target);
    if (length >= 0)
        return QByteArray(target, int(length));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    file.close();
    return text;
}

std::optional<InFlightNote> readInFlightNote(QFile& file)
{
    const std::optional<QByteArray> text = inFlightNoteText(file);
    if (!text)
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(*text).split(QLatin1Char('\n'));
    if (lines.size() != 2 || lines[0].isEmpty() || lines[1].isEmpty())
        return std::nullopt;
    return InFlightNote{lines[0], lines[1]};
}

// A note only ever names a path in a storage; anything else is left alone, whoever wrote it.
bool inFlightLiesInAStorage(const QString& path, const RecordList<StorageDevice>& storages)
{
    if (!StoragePathRules::hasNoDotSegment(path))
        return false;
    return std::any_of(storages.begin(), storages.end(), [&path](const std::unique_ptr<StorageDevice>& storage) {
        return StoragePathRules::liesUnder(storage->storagePath(), path);
    });
}

enum class InFlightIndexedAt { ThisPath, Elsewhere, Unknown };

InFlightIndexedAt inFlightWhereIndexed(const QString& storedPath, const QString& sopInstanceUid)
{
    QSharedPointer<DicomObject> object;
    if (!DicomObjectsDAO::selectWithFullPath(sopInstanceUid, object, QString(), QString()))
        return InFlightIndexedAt::Unknown;
    return object && QDir::cleanPath(object->filePath()) == QDir::cleanPath(storedPath) ? InFlightIndexedAt::ThisPath
                                                                                         : InFlightIndexedAt::Elsewhere;
}

}  // namespace

QString InFlightFiles::folderOf(const QString& temporaryFolder)
{
    return temporaryFolder + QLatin1Char('/') + QLatin1String(folderName);
}

QString InFlightFiles::note(const QString& receivedPath, const QString& storedPath, const QString& sopInstanceUid)
{
    const QString folder = folderOf(ServicesSettings::instance()->temporaryFolder());
    // The received file's name is unique among the files in flight, the UID among the items.
    const QString notePath = folder + QLatin1Char('/') + receivedPath.section(QLatin1Char('/'), -1)
                             + QLatin1Char('_') + sopInstanceUid;
    const QByteArray text = (storedPath + QLatin1Char('\n') + sopInstanceUid).toUtf8();
    if (KnownFolders::instance().make(folder)
        && ::symlink(text.constData(), QFile::encodeName(notePath).constData()) == 0)
        return notePath;
    logWarn(LogModuleTag::StoreService) << " InFlightFiles: can not write the note for " << storedPath << ": "
                                        << std::strerror(errno);
    KnownFolders::instance().forget(folder);
    return QString();
}

void InFlightFiles::clear(const QString& notePath)
{
    if (!notePath.isEmpty())
        ::unlink(QFile::encodeName(notePath).constData());
}

std::shared_ptr<const QString> InFlightFiles::held(const QString& receivedPath, const QString& storedPath,
                                                   const QString& sopInstanceUid)
{
    const QString notePath = note(receivedPath, storedPath, sopInstanceUid);
    if (notePath.isEmpty())
        return nullptr;
    return std::shared_ptr<const QString>(new QString(notePath), [](const QString* path) {
        clear(*path);
        delete path;
    });
}

void InFlightFiles::settle(const QString& storedPath, bool indexedAtPath)
{
    if (!indexedAtPath) {
        if (QFileInfo::exists(storedPath) && removeFileLogged(storedPath))
            logInfo(LogModuleTag::StoreService) << " InFlightFiles: removed " << storedPath
                                                << ", stored by an interrupted run but never indexed";
        return;
    }
    // The index names the path: the set-aside file returns when the new one never got there.
    for (const QString& backup : inFlightReplacedBackupsOf(storedPath)) {
        if (!QFileInfo::exists(storedPath) && QFile::rename(backup, storedPath))
            continue;
        removeFileLogged(backup);
    }
}

void InFlightFiles::recover(const QString& temporaryFolder)
{
    const QDir folder(folderOf(temporaryFolder));
    // A note's link leads nowhere, and only QDir::System lists such links.
    const QStringList names = folder.entryList(QDir::Files | QDir::System);
    RecordList<StorageDevice> storages;
    if (names.isEmpty() || !DicomStorageDevicesDAO::selectAll(storages))
        return;
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        const std::optional<InFlightNote> note = readInFlightNote(file);
        if (note && inFlightLiesInAStorage(note->storedPath, storages)) {
            const InFlightIndexedAt indexed = inFlightWhereIndexed(note->storedPath, note->sopInstanceUid);
            if (indexed == InFlightIndexedAt::Unknown)
                continue;
            settle(note->storedPath, indexed == InFlightIndexedAt::ThisPath);
        }
        clear(file.fileName());
    }
}
