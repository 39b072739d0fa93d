#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// Maintenance tasks (compression, removal, upload batches, worker) and storages.
class ArchivingAndStorageSettings : public BaseSettings, public SettingsSingltoneTemlate<ArchivingAndStorageSettings> {
    Q_OBJECT
public:
    static inline const QString compressionLevelKey = QStringLiteral("archiving/compression/level");
    static inline const QString autoremoveStoreDaysKey = QStringLiteral("archiving/autoremove/store_days");
    static inline const QString compressAfterKey = QStringLiteral("archiving/compression/compress_after");
    static inline const QString compressionTaskCountKey = QStringLiteral("workers/compression_task_count");
    static inline const QString autoremoveTaskCountKey = QStringLiteral("workers/autoremove_task_count");
    static inline const QString regionalPacsTaskCountKey = QStringLiteral("workers/regional_pacs_task_count");
    static inline const QString workerThreadCountKey = QStringLiteral("workers/thread_count");
    static inline const QString workerDelayKey = QStringLiteral("workers/delay");
    static inline const QString autoremoveByStorageEnabledKey = QStringLiteral("autoremove/by_storage_enabled");
    static inline const QString autoremoveByStorageConfirmedKey = QStringLiteral("autoremove/by_storage_confirmed");
    static inline const QString removeNotUploadedEnabledKey = QStringLiteral("autoremove/remove_not_uploaded_enabled");
    static inline const QString autoremoveThresholdKey = QStringLiteral("autoremove/threshold");
    static inline const QString autoremoveByStorageTaskCountKey = QStringLiteral("workers/autoremove_by_storage_task_count");
    static inline const QString diskFreeSpaceCheckFrequencyKey = QStringLiteral("storage/disk_free_space_check_frequency");
    static inline const QString notifyFreeSpaceLimitKey = QStringLiteral("storage/notifyFreeSpaceLimit");
    static inline const QString overwriteImageKey = QStringLiteral("storage/ovewrite-image");
    static inline const QString garbageCollectorStartFrequencyKey = QStringLiteral("storage/garbage_collector_start_frequency");

private:
    friend class SettingsSingltoneTemlate<ArchivingAndStorageSettings>;
    ArchivingAndStorageSettings();
};
