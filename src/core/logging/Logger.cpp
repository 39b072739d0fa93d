/*
 * Formats log lines and sends them to the console and to the current log file, from any thread.
 * writeLogEntry() is the one way in: it drops lines below the minimum level, formats the rest
 * once, and offers the same bytes to both outputs. One shared state holds the settings, the file
 * and the locks. configureLogging() sets it up from a folder and limits, while openLogFile()
 * starts file logging and also routes Qt's messages here; until then lines reach the console only.
 */
#include "core/logging/Logger.h"

#include "core/ApplicationInfo.h"
#include "core/logging/LogFile.h"
#include "core/logging/LogModuleTag.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRecursiveMutex>

#include <atomic>
#include <cstdio>

#include <sys/syscall.h>
#include <unistd.h>

namespace Logger {
namespace {

// Appended to the folder path; "%1" is where LogFileNames puts the day.
const QString logFileName = QStringLiteral("/dicom_server_%1.log");
// Year first, so that names sorted as text are also sorted by date.
const QString logFileDateFormat = QStringLiteral("yyyy-MM-dd");

// The settings are atomic because each line reads them without a lock; the file needs its mutex
// for every use.
struct LoggerState {
    std::atomic<int> minimumLevel{static_cast<int>(LogLevel::Trace)};
    std::atomic<bool> consoleEcho{true};
    std::atomic<bool> fileLoggingEnabled{false};
    // Guarded by fileMutex.
    LogFile file;
    // Recursive because the functions below call each other with it held: configureLogging() calls
    // openLogFile(), which calls reopenLogFile(), which calls closeLogFile(), and each locks
    // again. Log lines written meanwhile on the same thread lock it as well. A plain mutex would
    // deadlock.
    QRecursiveMutex fileMutex;
    // Keeps one line's write and flush together, without making console output wait for the file's
    // lock.
    QMutex consoleMutex;
};

LoggerState& loggerState()
{
    // Built at the first call, which the language makes safe when several threads arrive together.
    static LoggerState instance;
    return instance;
}

QString timestamp(const QDateTime& now)
{
    // Milliseconds are padded to three digits: 7 gives ".007".
    return QStringLiteral("%1.%2")
        .arg(now.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))
        .arg(now.time().msec(), 3, 10, QLatin1Char('0'));
}

// Both ids are asked of the kernel once per thread, not once per line.
const QString& nativeThreadId()
{
    thread_local const QString id = QString::number(static_cast<qulonglong>(::syscall(SYS_gettid)), 16);
    return id;
}

const QString& processId()
{
    static const QString id = QString::number(QCoreApplication::applicationPid());
    return id;
}

QString formatLine(const QDateTime& now, LogLevel level, const QString& message, qint64 entryId,
                   const QString& moduleTag)
{
    // The first ':' is the one after the category, so entry id 42 makes the end "%5: [42] %6". Id
    // 0 is written too; a negative one means none.
    QString format = QStringLiteral("%1 %2 %3 [%4] %5: %6\n");
    if (entryId >= 0)
        format.insert(format.indexOf(QLatin1Char(':')) + 1, QStringLiteral(" [%1]").arg(entryId));
    // One multi-argument substitution, so '%' sequences inside the message stay as they are.
    return format.arg(timestamp(now), processId(), nativeThreadId(), logLevelName(level), moduleTag, message);
}

void writeToConsole(LogLevel level, const QByteArray& bytes)
{
    QMutexLocker lock(&loggerState().consoleMutex);
    // Errors and fatal lines go to stderr, the rest to stdout.
    FILE* stream = level >= LogLevel::Error ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

bool writeToFile(const QByteArray& bytes, const QDateTime& now)
{
    LoggerState& s = loggerState();
    QMutexLocker lock(&s.fileMutex);
    return s.file.write(bytes, now);
}

void writeLogErrorLine(const QString& message)
{
    writeLogEntry(LogLevel::Error, message, -1, LogModuleTag::Main, consoleEcho());
}

void writeLogTraceLine(const QString& message)
{
    writeLogEntry(LogLevel::Trace, message, -1, LogModuleTag::Main, consoleEcho());
}

void logOpenFailure(const QString& folder)
{
    // The stars above the banner are as many as its characters. No file is open at this point, so
    // these lines can reach only the console.
    const QString banner
        = QStringLiteral("***** PACS Marvessa %1 startup error *****").arg(ApplicationInfo::versionText());
    writeLogErrorLine(QString());
    writeLogErrorLine(QString(banner.size(), QLatin1Char('*')));
    writeLogErrorLine(banner);
    writeLogErrorLine(QStringLiteral("Open log file failed: %1").arg(folder));
}

}  // namespace

// True only when the file took the line. A line below the level, or one shown just on the console,
// gives false.
bool writeLogEntry(LogLevel level, const QString& message, qint64 entryId, const QString& moduleTag, bool echo)
{
    LoggerState& s = loggerState();
    if (static_cast<int>(level) < s.minimumLevel)
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray bytes = formatLine(now, level, message, entryId, moduleTag).toUtf8();
    // A fatal line is shown even when echo is off.
    if (echo || level == LogLevel::Fatal)
        writeToConsole(level, bytes);
    if (!s.fileLoggingEnabled)
        return false;
    return writeToFile(bytes, now);
}

void configureLogging(const QString& levelName, const QString& folder, int maxFileSizeBytes, int maxFileCount)
{
    LoggerState& s = loggerState();
    const QFileInfo folderInfo(folder);
    const QString folderPath = QDir(folder).absolutePath();
    // The result of creating the folder is not checked here: openLogFile() tries again, and its
    // failure is the one reported.
    if (!folderInfo.exists()) {
        QDir().mkpath(folderPath);
    } else if (!folderInfo.isDir() || !folderInfo.isWritable()) {
        writeLogErrorLine(
            QStringLiteral("Error path to log directory: \"%1\". App cannot write to this path. Change here.")
                .arg(folderPath));
        // Left before anything is changed, so logging goes on with its former settings and file.
        return;
    }

    const LogLevel level = logLevelFromName(levelName);
    // Held to the end, so that no other thread's line reaches the file between closing the old one
    // and opening the new one.
    QMutexLocker lock(&s.fileMutex);
    const QString currentFile = currentLogFilePath();
    // All of level, folder, size and count must match, and a file must be open; after a failed
    // opening the same settings are therefore tried again.
    if (static_cast<int>(level) == s.minimumLevel && !currentFile.isEmpty()
        && QFileInfo(currentFile).absolutePath() == folderPath && maxFileSizeBytes == s.file.limits().maxFileSize
        && maxFileCount == s.file.limits().maxFileCount) {
        writeLogTraceLine(QStringLiteral("Logging parameters have not changed. Not need restart Log subsystem."));
        return;
    }

    closeLogFile();
    s.consoleEcho = true;
    s.minimumLevel = static_cast<int>(level);
    // Set before openLogFile(), which carries the limits over into the new LogFile.
    s.file.setLimits({maxFileSizeBytes, maxFileCount});
    // This still works on the former pattern, with the new count. Files of the new pattern are
    // pruned when its file is opened.
    removeOldLogFiles();
    if (openLogFile(folderPath + logFileName, logFileDateFormat))
        writeLogTraceLine(QStringLiteral("Current log file: ") + currentLogFilePath());
    else
        logOpenFailure(folderPath);
}

bool openLogFile(const QString& pattern, const QString& dateFormat)
{
    LoggerState& s = loggerState();
    QMutexLocker lock(&s.fileMutex);
    // exchange() returns the former value, so the handler is installed at the first call only. The
    // flag stays set if the opening fails; lines are then offered to the file and refused until
    // one is open.
    if (!s.fileLoggingEnabled.exchange(true))
        qInstallMessageHandler(logQtMessage);

    QString filePattern = QDir::fromNativeSeparators(pattern);
    const int slash = filePattern.lastIndexOf(QLatin1Char('/'));
    if (!filePattern.contains(QLatin1String("%1"))) {
        const int dot = filePattern.lastIndexOf(QLatin1Char('.'));
        // A dot counts as an extension only after the last slash: "logs/server.log" becomes
        // "logs/server_%1.log", but "logs.d/server" becomes "logs.d/server_%1".
        if (dot > slash)
            filePattern.insert(dot, QLatin1String("_%1"));
        else
            filePattern.append(QLatin1String("_%1"));
    }
    closeLogFile();
    s.file = LogFile(LogFileNames(filePattern), dateFormat, s.file.limits());
    // The placeholder was added behind the slash, so its position still holds. A pattern without a
    // folder needs none created.
    if (slash >= 0 && !QDir().mkpath(QFileInfo(filePattern.left(slash)).absoluteFilePath()))
        return false;
    return reopenLogFile();
}

bool reopenLogFile()
{
    LoggerState& s = loggerState();
    QMutexLocker lock(&s.fileMutex);
    // The file opened next is the newest of today, so reopening on the same day continues it
    // instead of starting another.
    closeLogFile();
    return s.file.open(QDateTime::currentDateTime());
}

void closeLogFile()
{
    LoggerState& s = loggerState();
    QMutexLocker lock(&s.fileMutex);
    s.file.close();
}

bool removeOldLogFiles()
{
    LoggerState& s = loggerState();
    QMutexLocker lock(&s.fileMutex);
    return s.file.removeOldFiles();
}

QString currentLogFilePath()
{
    LoggerState& s = loggerState();
    QMutexLocker lock(&s.fileMutex);
    return s.file.path();
}

QString logFilePattern()
{
    LoggerState& s = loggerState();
    QMutexLocker lock(&s.fileMutex);
    // Returned as a copy, made before the lock is released, since openLogFile() may replace the
    // names at any time.
    return s.file.names().pattern();
}

bool consoleEcho()
{
    return loggerState().consoleEcho;
}

LogLevel minimumLevel()
{
    return static_cast<LogLevel>(loggerState().minimumLevel.load());
}

LogLevel logLevelFromName(const QString& name)
{
    // The order must match the numbers of LogLevel, as the position is cast to it: "warn" is found
    // at 3, which is Warn. An unknown name gives Info.
    static const QStringList names = {QStringLiteral("TRACE"), QStringLiteral("DEBUG"), QStringLiteral("INFO"),
                                      QStringLiteral("WARN"),  QStringLiteral("ERROR"), QStringLiteral("FATAL")};
    const int index = names.indexOf(name.toUpper());
    return index < 0 ? LogLevel::Info : static_cast<LogLevel>(index);
}

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace:
        return QStringLiteral("TRACE");
    case LogLevel::Debug:
        return QStringLiteral("DEBUG");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warn:
        return QStringLiteral("WARN");
    case LogLevel::Error:
        return QStringLiteral("ERROR");
    case LogLevel::Fatal:
        return QStringLiteral("FATAL");
    }
    // Reached only by a value outside the enumerators, as a cast can make.
    return QStringLiteral("INFO");
}

// Qt's type is mapped to a level; the source position and category in the context are dropped.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    switch (type) {
    case QtDebugMsg:
        writeLogEntry(LogLevel::Debug, message, -1, LogModuleTag::Main, consoleEcho());
        break;
    case QtInfoMsg:
        writeLogEntry(LogLevel::Info, message, -1, LogModuleTag::Main, consoleEcho());
        break;
    case QtWarningMsg:
        writeLogEntry(LogLevel::Warn, message, -1, LogModuleTag::Main, consoleEcho());
        break;
    case QtCriticalMsg:
        writeLogEntry(LogLevel::Error, message, -1, LogModuleTag::Main, consoleEcho());
        break;
    case QtFatalMsg:
        // Qt ends the process once the handler returns from a fatal message, so the line is echoed
        // whatever the setting. Both outputs flush each line, so it is not left in a buffer.
        writeLogEntry(LogLevel::Fatal, message, -1, LogModuleTag::Main, true);
        break;
    }
}

}
