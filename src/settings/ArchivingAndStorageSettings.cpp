/*
 * Lists the keys this group owns and works out the two free-space limits that fall back on the
 * services' limit. That limit is asked for at each call, so a fallback follows its later changes.
 */
#include "settings/ArchivingAndStorageSettings.h"

#include "settings/ServicesSettings.h"

namespace {

int freeDiskSpaceLimit()
{
    return ServicesSettings::instance()->effectiveFreeDiskSpaceLimit();
}

}  // namespace

ArchivingAndStorageSettings::ArchivingAndStorageSettings()
    : BaseSettings({compressionLevelKey, autoremoveStoreDaysKey, compressAfterKey, compressionTaskCountKey,
                    autoremoveTaskCountKey, regionalArchiveTaskCountKey, workerThreadCountKey, workerDelayKey,
                    autoremoveByStorageEnabledKey, autoremoveByStorageConfirmedKey, removeNotUploadedEnabledKey,
                    autoremoveThresholdKey, autoremoveByStorageTaskCountKey, diskFreeSpaceCheckFrequencyKey,
                    notifyFreeSpaceLimitKey, overwriteImageKey, garbageCollectorStartFrequencyKey})
{
    setObjectName(QStringLiteral("ArchivingAndStorageSettings"));
}

int ArchivingAndStorageSettings::autoremoveThreshold() const
{
    const int threshold = getInt(autoremoveThresholdKey, 0);
    // With a limit of 500, a stored 0 gives 500 and a stored 1 gives 1.
    return threshold >= 1 ? threshold : freeDiskSpaceLimit();
}

int ArchivingAndStorageSettings::notifyFreeSpaceLimit() const
{
    const int limit = getInt(notifyFreeSpaceLimitKey, -1);
    // An empty value reads as -1 and so gives twice the limit, while a stored 0 stays 0.
    return limit >= 0 ? limit : 2 * freeDiskSpaceLimit();
}

bool ArchivingAndStorageSettings::setAutoremoveThreshold(int value)
{
    // A negative value fixes the limit of this moment in the row; 0 is stored as 0.
    return set(autoremoveThresholdKey, value < 0 ? freeDiskSpaceLimit() : value, true);
}
