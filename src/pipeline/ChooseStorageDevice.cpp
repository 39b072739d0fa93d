/*
 * Picks a storage for an object by the free space in the storage records.
 */
#include "pipeline/ChooseStorageDevice.h"

#include "db/DicomStorageDevicesDAO.h"
#include "settings/ServicesSettings.h"

std::unique_ptr<StorageDevice> chooseStorageDevice(int sizeInMegabytes)
{
    RecordList<StorageDevice> devices;
    if (!DicomStorageDevicesDAO::selectEnabled(devices))
        return nullptr;
    const int reserve = ServicesSettings::instance()->effectiveFreeDiskSpaceLimit();
    for (std::unique_ptr<StorageDevice>& device : devices) {
        // The comparison is strict and done in 64 bits: with a size of 10 and a reserve of 1000,
        // 1010 free is refused, while 1011 is taken and returned as 11.
        if (qint64(device->freeSpace) > qint64(sizeInMegabytes) + reserve) {
            device->freeSpace -= reserve;
            return std::move(device);
        }
    }
    return nullptr;
}
