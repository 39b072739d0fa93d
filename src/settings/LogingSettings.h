/*
 * Declares the log settings as one shared group that adds key names but no getters of its own.
 */
#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// The program's log: level, file size and count, folder.
class LogingSettings : public BaseSettings, public SettingsSingltoneTemlate<LogingSettings> {
    Q_OBJECT
public:
    // The stored prefix is spelled "LoggingsSettings", unlike the class name; with another
    // spelling, values already stored would no longer be found.
    static inline const QString logLevelKey = QStringLiteral("LoggingsSettings/log-level");
    static inline const QString maxFileSizeKey = QStringLiteral("LoggingsSettings/max-file-size");
    static inline const QString maxFileCountKey = QStringLiteral("LoggingsSettings/max-file-count");
    static inline const QString dirPathKey = QStringLiteral("LoggingsSettings/dir-path");

private:
    friend class SettingsSingltoneTemlate<LogingSettings>;
    LogingSettings();
};
