#include "pipeline/StorageDevicesCache.h"

#include "core/logging/LogStream.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "settings/ServicesSettings.h"

std::unique_ptr<StorageDevice> StorageDevicesCache::choose(int sizeInMegabytes)
{
    const int reserve = ServicesSettings::instance()->effectiveFreeDiskSpaceLimit();
    QMutexLocker locker(&m_mutex);
    if (!m_enabled) {
        SqlConnection connection;
        DbResult<RecordList<StorageDevice>> devices = DicomStorageDevicesDAO::selectEnabled(connection);
        // A table that can't be read is tried again with the next object.
        if (!devices) {
            logWarn(LogModuleTag::Storage)
                << "StorageDevicesCache: cannot read the storages: " << devices.error().text();
            return nullptr;
        }
        m_enabled = std::move(devices).value();
    }
    for (const std::unique_ptr<StorageDevice>& device : *m_enabled) {
        if (qint64(device->freeSpace) > qint64(sizeInMegabytes) + reserve) {
            auto chosen = std::make_unique<StorageDevice>(*device);
            chosen->freeSpace -= reserve;
            return chosen;
        }
    }
    // Room may be made meanwhile (a storage added or cleared): the next object reads the table.
    m_enabled.reset();
    return nullptr;
}

void StorageDevicesCache::refresh()
{
    QMutexLocker locker(&m_mutex);
    m_enabled.reset();
}
