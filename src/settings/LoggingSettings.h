#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"

// The default log folder: "marvessa-dicom-server/logs" under the platform's writable generic data
// location. The log uses it until the settings are loaded.
QString defaultLogDirectory();

// The program's log: level, file size and count, folder.
class LoggingSettings : public BaseSettings, public SettingsSingletonTemplate<LoggingSettings> {
    Q_OBJECT
public:
    static inline const QString logLevelKey = QStringLiteral("LoggingsSettings/log-level");
    static inline const QString maxFileSizeKey = QStringLiteral("LoggingsSettings/max-file-size");
    static inline const QString maxFileCountKey = QStringLiteral("LoggingsSettings/max-file-count");
    static inline const QString dirPathKey = QStringLiteral("LoggingsSettings/dir-path");

    static inline const QString defaultLogLevel = QStringLiteral("INFO");
    static constexpr int defaultMaxFileSizeMiB = 100;
    static constexpr int defaultMaxFileCount = 20;
    // The logger takes its size limit as a signed 32-bit byte count.
    static constexpr int largestMaxFileSizeMiB = 2047;

    // "TRACE", "DEBUG", "INFO", "WARN", "ERROR" or "FATAL".
    QString logLevel() const { return getString(logLevelKey, defaultLogLevel); }
    // Size limit of one log file in MiB.
    int maxFileSize() const { return getInt(maxFileSizeKey, defaultMaxFileSizeMiB); }
    int maxFileCount() const { return getInt(maxFileCountKey, defaultMaxFileCount); }
    QString dirPath() const { return getString(dirPathKey, defaultLogDirectory()); }

    bool setLogLevel(const QString& value) { return set(logLevelKey, value, true); }
    bool setMaxFileSize(int value) { return set(maxFileSizeKey, value, true); }
    bool setMaxFileCount(int value) { return set(maxFileCountKey, value, true); }
    bool setDirPath(const QString& value) { return set(dirPathKey, value, true); }

private:
    friend class SettingsSingletonTemplate<LoggingSettings>;
    LoggingSettings();
};
