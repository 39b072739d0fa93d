#include "pipeline/ChooseStorageDevice.h"

#include "db/DicomStorageDevicesDAO.h"
#include "settings/ServicesSettings.h"

#include <QVector>

#include <vector>

std::unique_ptr<StorageDevice> chooseStorageDevice(int sizeInMegabytes)
{
    QVector<StorageDevice*> found;
    const bool read = DicomStorageDevicesDAO::selectEnabled(found);
    std::vector<std::unique_ptr<StorageDevice>> devices(found.cbegin(), found.cend());
    if (!read)
        return nullptr;
    const int reserve = ServicesSettings::instance()->effectiveFreeDiskSpaceLimit();
    for (std::unique_ptr<StorageDevice>& device : devices) {
        if (qint64(device->freeSpace) > qint64(sizeInMegabytes) + reserve) {
            device->freeSpace -= reserve;
            return std::move(device);
        }
    }
    return nullptr;
}
