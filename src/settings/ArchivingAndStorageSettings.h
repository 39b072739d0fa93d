/*
 * Gives typed access to one group of settings, each a text key with a getter and mostly a setter.
 * Getters read the in-memory copy kept by BaseSettings and put a default in place of an empty
 * value. Setters go through set() with the change mark on, which writes the row before the copy. A
 * new key must also go into the constructor's list, since BaseSettings loads and writes only the
 * keys listed there.
 */
#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"

// Maintenance tasks (compression, removal, upload batches, worker) and storages.
class ArchivingAndStorageSettings : public BaseSettings, public SettingsSingletonTemplate<ArchivingAndStorageSettings> {
    Q_OBJECT
public:
    // The key texts are the PARAM values of the stored rows, so changing one leaves the value
    // saved under the old text unread.
    static inline const QString compressionLevelKey = QStringLiteral("archiving/compression/level");
    static inline const QString autoremoveStoreDaysKey = QStringLiteral("archiving/autoremove/store_days");
    static inline const QString compressAfterKey = QStringLiteral("archiving/compression/compress_after");
    static inline const QString compressionTaskCountKey = QStringLiteral("workers/compression_task_count");
    static inline const QString autoremoveTaskCountKey = QStringLiteral("workers/autoremove_task_count");
    static inline const QString regionalArchiveTaskCountKey = QStringLiteral("workers/regional_pacs_task_count");
    static inline const QString workerThreadCountKey = QStringLiteral("workers/thread_count");
    static inline const QString workerDelayKey = QStringLiteral("workers/delay");
    static inline const QString autoremoveByStorageEnabledKey = QStringLiteral("autoremove/by_storage_enabled");
    // Kept, validated and restored with backups; nothing reads it.
    static inline const QString autoremoveByStorageConfirmedKey = QStringLiteral("autoremove/by_storage_confirmed");
    static inline const QString removeNotUploadedEnabledKey = QStringLiteral("autoremove/remove_not_uploaded_enabled");
    static inline const QString autoremoveThresholdKey = QStringLiteral("autoremove/threshold");
    static inline const QString autoremoveByStorageTaskCountKey
        = QStringLiteral("workers/autoremove_by_storage_task_count");
    static inline const QString diskFreeSpaceCheckFrequencyKey
        = QStringLiteral("storage/disk_free_space_check_frequency");
    static inline const QString notifyFreeSpaceLimitKey = QStringLiteral("storage/notifyFreeSpaceLimit");
    // Spelled as stored settings and older configurations have it; kept for compatibility.
    static inline const QString overwriteImageKey = QStringLiteral("storage/ovewrite-image");
    static inline const QString garbageCollectorStartFrequencyKey
        = QStringLiteral("storage/garbage_collector_start_frequency");

    // The defaults apply only while a value is missing or empty. A stored 0 is a value and is
    // returned as 0.
    static constexpr int defaultCompressAfterDays = 365;
    static constexpr int defaultTaskCount = 30;
    static constexpr int defaultWorkerThreadCount = 1;
    // 300000 ms is five minutes.
    static constexpr int defaultWorkerDelayMs = 300000;
    static constexpr int defaultAutoremoveByStorageTaskCount = 100;
    static constexpr int defaultDiskFreeSpaceCheckFrequencySeconds = 30;
    // Lower bound applied by setDiskFreeSpaceCheckFrequency before it writes.
    static constexpr int minimumDiskFreeSpaceCheckFrequencySeconds = 10;
    static constexpr int defaultGarbageCollectorStartFrequencyHours = 24;

    // 0 switches compression off; another level selects the target transfer syntax.
    int compressionLevel() const { return getInt(compressionLevelKey, 0); }
    // Below 1 the remove-oldest task is off.
    int autoremoveStoreDays() const { return getInt(autoremoveStoreDaysKey, 0); }
    // In days: an empty value gives 365, a stored 30 gives 30.
    int compressAfter() const { return getInt(compressAfterKey, defaultCompressAfterDays); }
    int compressionTaskCount() const { return getInt(compressionTaskCountKey, defaultTaskCount); }
    int autoremoveTaskCount() const { return getInt(autoremoveTaskCountKey, defaultTaskCount); }
    int regionalArchiveTaskCount() const { return getInt(regionalArchiveTaskCountKey, defaultTaskCount); }
    // Below 1: the processor count.
    int workerThreadCount() const { return getInt(workerThreadCountKey, defaultWorkerThreadCount); }
    // In milliseconds, unlike the disk check, which counts in seconds, and the garbage collector,
    // which counts in hours.
    int workerDelay() const { return getInt(workerDelayKey, defaultWorkerDelayMs); }
    // The boolean settings take no default: they are off while the value is missing or empty.
    bool autoremoveByStorageEnabled() const { return getBool(autoremoveByStorageEnabledKey); }
    bool removeNotUploadedEnabled() const { return getBool(removeNotUploadedEnabledKey); }
    int autoremoveByStorageTaskCount() const
    {
        return getInt(autoremoveByStorageTaskCountKey, defaultAutoremoveByStorageTaskCount);
    }
    // In seconds. Returns the stored number as it is; the minimum is applied on writing, not on
    // reading.
    int diskFreeSpaceCheckFrequency() const
    {
        return getInt(diskFreeSpaceCheckFrequencyKey, defaultDiskFreeSpaceCheckFrequencySeconds);
    }
    bool overwriteImage() const { return getBool(overwriteImageKey); }
    // In hours, 24 while nothing is stored.
    int garbageCollectorStartFrequency() const
    {
        return getInt(garbageCollectorStartFrequencyKey, defaultGarbageCollectorStartFrequencyHours);
    }
    // Free MB below which removal by storage starts: the stored value when at least 1, else the
    // free-disk-space limit of the services.
    int autoremoveThreshold() const;
    // Free MB below which a storage event is raised: the stored value when 0 or more, else twice
    // the free-disk-space limit.
    int notifyFreeSpaceLimit() const;

    // The setters return false when the key has not been loaded yet or the row can't be written,
    // and true when the value was already the same. The last argument asks for the change to be
    // marked in SettingsWriteTransaction.
    bool setCompressionLevel(int value) { return set(compressionLevelKey, value, true); }
    // Not clamped: 0 or a negative number is stored as given and turns the task off.
    bool setAutoremoveStoreDays(int value) { return set(autoremoveStoreDaysKey, value, true); }
    bool setCompressAfter(int value) { return set(compressAfterKey, value, true); }
    bool setCompressionTaskCount(int value) { return set(compressionTaskCountKey, value, true); }
    bool setAutoremoveTaskCount(int value) { return set(autoremoveTaskCountKey, value, true); }
    bool setRegionalArchiveTaskCount(int value) { return set(regionalArchiveTaskCountKey, value, true); }
    // Storing 0 is not the same as leaving the value empty: 0 selects the processor count, empty
    // gives one thread.
    bool setWorkerThreadCount(int value) { return set(workerThreadCountKey, value, true); }
    bool setWorkerDelay(int value) { return set(workerDelayKey, value, true); }
    bool setAutoremoveByStorageEnabled(bool value) { return set(autoremoveByStorageEnabledKey, value, true); }
    bool setRemoveNotUploadedEnabled(bool value) { return set(removeNotUploadedEnabledKey, value, true); }
    // A negative threshold is stored as the free-disk-space limit.
    bool setAutoremoveThreshold(int value);
    bool setAutoremoveByStorageTaskCount(int value) { return set(autoremoveByStorageTaskCountKey, value, true); }
    // At least every 10 seconds.
    bool setDiskFreeSpaceCheckFrequency(int seconds)
    {
        // A request for 5 is stored as 10, one for 60 as 60.
        return set(diskFreeSpaceCheckFrequencyKey, qMax(minimumDiskFreeSpaceCheckFrequencySeconds, seconds), true);
    }
    // A negative value is stored unchanged, and notifyFreeSpaceLimit then answers twice the
    // free-disk-space limit, following that limit as it changes.
    bool setNotifyFreeSpaceLimit(int value) { return set(notifyFreeSpaceLimitKey, value, true); }
    bool setOverwriteImage(bool value) { return set(overwriteImageKey, value, true); }
    bool setGarbageCollectorStartFrequency(int hours) { return set(garbageCollectorStartFrequencyKey, hours, true); }

private:
    // Lets the singleton template reach the private constructor, which keeps other code from
    // making a second instance with its own cache and load timer.
    friend class SettingsSingletonTemplate<ArchivingAndStorageSettings>;
    ArchivingAndStorageSettings();
};
