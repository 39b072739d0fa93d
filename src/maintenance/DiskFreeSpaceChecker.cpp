/*
 * Compares the measured free space of storages with the configured limits and turns the result
 * into database values, events and removal requests. The background thread calls checkStorages(),
 * which guards checkAll(); that takes the limits once, runs check() on each enabled storage and
 * then has the store pipeline reread them. The lists of reported storage ids belong to the checker
 * and are not cleared, so a storage that recovers and fills up again raises no second event of the
 * same kind.
 */
#include "maintenance/DiskFreeSpaceChecker.h"

#include "core/Guarded.h"
#include "core/logging/LogStream.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "core/FileUtils.h"
#include "maintenance/TimerInterval.h"
#include "notify/EventSource.h"
#include "notify/FreeSpaceIsOverEvent.h"
#include "notify/RunningOutFreeSpaceEvent.h"
#include "notify/UnavailableStorageEvent.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServicesSettings.h"

#include <limits>

namespace {

// The enabled storages; none (logged) when they cannot be read.
RecordList<StorageDevice> diskCheckEnabledDevices()
{
    SqlConnection connection;
    DbResult<RecordList<StorageDevice>> devices = DicomStorageDevicesDAO::selectEnabled(connection);
    if (devices.isFailure())
        logWarn() << "DiskFreeSpaceCheckerThread: cannot read the storages: " << devices.error().text();
    // Callers get an empty list both when no storage is enabled and when the read failed; only the
    // log tells the two apart.
    return std::move(devices).valueOr({});
}

constexpr qint64 msPerSecond = 1000;
constexpr int logPathWidth = 50;

// Appends the storage on its first report; true then.
bool firstReport(QList<int>& reported, int storageId)
{
    if (reported.contains(storageId))
        return false;
    // Asking also marks the storage as reported, so callers must put this test after their other
    // conditions.
    reported.append(storageId);
    return true;
}

int measuredFreeSpace(const QString& path)
{
    // The cap keeps a large value from turning negative as an int: 3000000000 becomes 2147483647
    // and still counts as plenty of space.
    return int(qMin<quint32>(freeDiskSpace(path), std::numeric_limits<int>::max()));
}

int storeLimit()
{
    return ServicesSettings::instance()->effectiveFreeDiskSpaceLimit();
}

}  // namespace

// Read again at every check, so a changed setting takes effect at the next one.
struct DiskFreeSpaceChecker::Limits {
    int store = storeLimit();
    int notify = ArchivingAndStorageSettings::instance()->notifyFreeSpaceLimit();
    int removal = ArchivingAndStorageSettings::instance()->autoremoveThreshold();
    bool removalEnabled = ArchivingAndStorageSettings::instance()->autoremoveByStorageEnabled();
};

DiskFreeSpaceChecker::DiskFreeSpaceChecker(StoreDicomFileOperationManager& storePipeline, EventSource& events)
    : m_storePipeline(storePipeline), m_events(events), m_thread(*this, QStringLiteral("DiskFreeSpaceChecker"))
{
}

DiskFreeSpaceChecker::~DiskFreeSpaceChecker()
{
    // The thread's callbacks capture this object, so they must have ended before its members are
    // destroyed.
    stop();
}

void DiskFreeSpaceChecker::start()
{
    m_thread.start(
        {[this] {
             // The check goes first because the listing reads the free space from the rows the
             // check has just updated.
             checkStorages();
             logStorageDevices();
         },
         timerIntervalMs(ArchivingAndStorageSettings::instance()->diskFreeSpaceCheckFrequency(),
                         ArchivingAndStorageSettings::defaultDiskFreeSpaceCheckFrequencySeconds, msPerSecond),
         [this] { checkStorages(); }});
}

void DiskFreeSpaceChecker::stop()
{
    m_thread.stop();
}

void DiskFreeSpaceChecker::checkStorages()
{
    // An exception leaving a check is caught and logged here instead of travelling on into the
    // calling thread.
    runGuarded([this] { checkAll(); },
               [](const Escaped& escaped) { logError() << "Free space check failed: " << escaped.what(); });
}

void DiskFreeSpaceChecker::checkAll()
{
    // Built once per check, so all storages of one pass are judged by the same numbers.
    const Limits limits;
    const RecordList<StorageDevice> devices = diskCheckEnabledDevices();
    bool anyFree = false;
    // The call stands left of the || on purpose: with anyFree first, the storages after the first
    // one with room would not be checked at all.
    for (const auto& device : devices)
        anyFree = check(*device, limits) || anyFree;
    // The store road keeps the storages it read; it chooses by the free space just recorded.
    m_storePipeline.refreshStorageDevices();
    if (!anyFree)
        logInfo() << "All devices have no free space";
}

// Records the measurement, then decides from the measured value, so a failed database write
// changes neither the events nor the result. The removal request is not bound to the reported
// lists and is repeated at each check while the space stays under the threshold.
bool DiskFreeSpaceChecker::check(const StorageDevice& device, const Limits& limits)
{
    const int free = measuredFreeSpace(device.storagePath());
    {
        // The inner scope gives up the connection before events go out, so receivers called
        // directly do not run while it is held.
        SqlConnection connection;
        const DbStatus recorded = DicomStorageDevicesDAO::updateFreeSpace(connection, device.id, free);
        if (!recorded)
            logWarn() << "DiskFreeSpaceCheckerThread: cannot record the free space of " << device.storagePath() << ": "
                      << recorded.error().text();
    }
    // With a store limit of 500 and a notify limit of 2000, 2500 raises nothing, 1500 warns of
    // space running out, 500 counts as full because the comparison is strict, and 0 means
    // unavailable. A notify limit not above the store limit leaves no room for the warning.
    if (free > limits.store) {
        if (free < limits.notify && firstReport(m_runningOutReported, device.id))
            emit m_events.sendEvent(RunningOutFreeSpaceEvent(device.id, free, device.storagePath()));
    } else if (free != 0) {
        if (firstReport(m_outOfSpaceReported, device.id))
            emit m_events.sendEvent(FreeSpaceIsOverEvent(device.id, device.storagePath()));
    } else {
        logInfo() << QStringLiteral("Disk %1 is enabled but unavailable").arg(device.storagePath());
        if (firstReport(m_unavailableReported, device.id))
            emit m_events.sendEvent(UnavailableStorageEvent(device.id, device.storagePath()));
    }
    // Nothing to free on a storage that cannot be reached.
    if (limits.removalEnabled && free != 0 && free < limits.removal)
        emit freeUpStorage(device.id);
    return free > limits.store;
}

void DiskFreeSpaceChecker::logStorageDevices()
{
    // Read anew, since check() writes the measured space to the database and not into the records
    // it was given.
    const RecordList<StorageDevice> devices = diskCheckEnabledDevices();
    if (devices.empty()) {
        logInfo() << "Available storage devices not found";
        return;
    }
    logInfo() << "Available storage devices: ";
    const int limit = storeLimit();
    for (const auto& device : devices) {
        if (device->freeSpace > limit)
            logInfo() << device->storagePath().leftJustified(logPathWidth, QLatin1Char(' ')) << device->freeSpace;
    }
}
