#include "maintenance/GarbageCollector.h"

#include "core/Guarded.h"
#include "core/logging/LogStream.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "db/UnremovedPathsDAO.h"
#include "core/FileUtils.h"
#include "maintenance/TimerInterval.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

constexpr qint64 msPerHour = 3600000;

// Symbolic links resolved where the path exists, so a root reached through a link still matches.
QString comparablePath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The folders kept however empty they become: every storage root, the temporary folder and the
// server's work folder. None when the storages cannot be read, since a root missing from the list
// could then be removed.
std::optional<QStringList> keptFolders()
{
    SqlConnection connection;
    const DbResult<RecordList<StorageDevice>> devices = DicomStorageDevicesDAO::selectAll(connection);
    if (!devices) {
        logWarn(LogModuleTag::ServerCore) << "Garbage Collector: cannot read the storages: " << devices.error().text();
        return std::nullopt;
    }
    const ServicesSettings& services = *ServicesSettings::instance();
    QStringList kept{comparablePath(services.temporaryFolder()), comparablePath(services.workFolder())};
    for (const auto& device : *devices)
        kept << comparablePath(device->storagePath());
    return kept;
}

bool isKeptOrAbove(const QString& folder, const QStringList& kept)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return std::any_of(kept.cbegin(), kept.cend(), [&](const QString& keptFolder) {
        return keptFolder == folder || keptFolder.startsWith(prefix);
    });
}

// Removes the folder when it is empty, then each parent it leaves empty, stopping below the kept
// folders. A kept folder itself counts as done: it is not garbage.
bool removeEmptyFolders(const QString& path, const QStringList& kept)
{
    QString folder = comparablePath(path);
    if (isKeptOrAbove(folder, kept)) {
        logDebug(LogModuleTag::ServerCore) << "Garbage Collector: " << path << " is kept, not removed";
        return true;
    }
    if (!QDir().rmdir(folder))
        return false;
    while (true) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder || isKeptOrAbove(parent, kept) || !QDir().rmdir(parent))
            return true;
        folder = parent;
    }
}

class Collector {
public:
    // True when the path is gone afterwards.
    bool remove(const QString& path)
    {
        const QFileInfo info(path);
        // A link is removed as itself, never followed into what it names, even when that is gone.
        if (info.isSymLink())
            return QFile::remove(path);
        if (!info.isDir())
            return removeFileLogged(path);
        if (!m_keptRead) {
            m_kept = keptFolders();
            m_keptRead = true;
        }
        return m_kept && removeEmptyFolders(path, *m_kept);
    }

private:
    // Read on the first folder of the pass.
    bool m_keptRead = false;
    std::optional<QStringList> m_kept;
};

void collectOnce()
{
    logDebug(LogModuleTag::ServerCore) << "Garbage Collector: delete unremoved items";
    QElapsedTimer timer;
    timer.start();
    SqlConnection connection;
    const DbResult<QHash<int, QString>> paths = UnremovedPathsDAO::selectAll(connection);
    if (!paths) {
        logWarn(LogModuleTag::ServerCore)
            << "Garbage Collector: cannot read the unremoved paths: " << paths.error().text();
        return;
    }
    Collector collector;
    for (auto entry = paths->cbegin(); entry != paths->cend(); ++entry) {
        const QFileInfo info(entry.value());
        const bool present = info.exists() || info.isSymLink();
        if (present && !collector.remove(entry.value()))
            continue;
        const DbStatus forgotten = UnremovedPathsDAO::remove(connection, entry.key());
        if (!forgotten)
            logWarn(LogModuleTag::ServerCore) << "Garbage Collector: cannot forget the removed path " << entry.value()
                                              << ": " << forgotten.error().text();
    }
    logTrace() << "Garbage Collector work time: " << timer.elapsed();
}

}  // namespace

GarbageCollector::GarbageCollector() : m_thread(*this, QStringLiteral("GarbageCollector"))
{
}

GarbageCollector::~GarbageCollector()
{
    stop();
}

void GarbageCollector::start()
{
    m_thread.start({{},
                    timerIntervalMs(ArchivingAndStorageSettings::instance()->garbageCollectorStartFrequency(),
                                    ArchivingAndStorageSettings::defaultGarbageCollectorStartFrequencyHours, msPerHour),
                    collectGarbage});
}

void GarbageCollector::stop()
{
    m_thread.stop();
}

void collectGarbage()
{
    runGuarded(collectOnce, [](const Escaped& escaped) {
        logError(LogModuleTag::ServerCore) << "Garbage Collector failed: " << escaped.what();
    });
}
