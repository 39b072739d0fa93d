#pragma once

#include "core/logging/LogLevel.h"

#include <QString>
#include <QtGlobal>

// The program's log: process-wide state behind free functions, safe to call from any thread.
// Each entry is one line "timestamp pid tid [LEVEL] Module: message", echoed on the console and
// appended to the dated log file.
namespace Logger {

// Formats one line, drops it below the minimum level, echoes it and appends it to the file.
// Returns true when the line reached the file.
bool writeLogEntry(LogLevel level, const QString& message, qint64 entryId, const QString& moduleTag, bool echo);

// Sets level, folder and limits; files are named "dicom_server_<date>.log" in the folder.
void configureLogging(const QString& levelName, const QString& folder, int maxFileSizeBytes, int maxFileCount);

bool openLogFile(const QString& pattern, const QString& dateFormat);
bool reopenLogFile();
void closeLogFile();
// Deletes the oldest matching files beyond the file count; false when a deletion failed.
bool removeOldLogFiles();
QString currentLogFilePath();
// The file path pattern with "%1" for the date, '/' separators; empty before the first open.
QString logFilePattern();

bool consoleEcho();
LogLevel minimumLevel();
LogLevel logLevelFromName(const QString& name);
QString logLevelName(LogLevel level);

// Qt's messages are written under "Main".
void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

}
