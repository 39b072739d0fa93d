#include "settings/ArchivingAndStorageSettings.h"

ArchivingAndStorageSettings::ArchivingAndStorageSettings()
    : BaseSettings({compressionLevelKey,
                    autoremoveStoreDaysKey,
                    compressAfterKey,
                    compressionTaskCountKey,
                    autoremoveTaskCountKey,
                    regionalPacsTaskCountKey,
                    workerThreadCountKey,
                    workerDelayKey,
                    autoremoveByStorageEnabledKey,
                    autoremoveByStorageConfirmedKey,
                    removeNotUploadedEnabledKey,
                    autoremoveThresholdKey,
                    autoremoveByStorageTaskCountKey,
                    diskFreeSpaceCheckFrequencyKey,
                    notifyFreeSpaceLimitKey,
                    overwriteImageKey,
                    garbageCollectorStartFrequencyKey})
{
    setObjectName(QStringLiteral("ArchivingAndStorageSettings"));
}
