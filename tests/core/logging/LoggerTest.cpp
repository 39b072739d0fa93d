/*
 * Checks the form of a log line, the level filter, the choice and removal of files, and what a new
 * configuration changes. Logger is used through static functions, so its configuration is shared
 * by the whole process. Tests that write entries therefore first set it up with a LogCapture or
 * with configureLogging, and then look at the captured lines or at the files in the folder.
 * Messages also arrive by two indirect roads, LogStream and Qt's own message functions.
 */
#include "core/logging/LogStream.h"
#include "core/logging/Logger.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// With no lines the result is a null string, so the comparison in the test fails instead of last()
// being called on an empty list.
QString lastLine(const LogCapture& log)
{
    const QStringList lines = log.lines();
    return lines.isEmpty() ? QString() : lines.last();
}

// Creates an empty file; one that already exists would be cut to zero length.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// The date comes from the clock because the Logger calls take no time of their own. This is the
// name of the day's first file, the one without a number.
QString todaysFileName()
{
    return QStringLiteral("dicom_server_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

}  // namespace

TEST(Logger, LineHasTimestampProcessThreadLevelModuleAndMessage)
{
    LogCapture log;
    Logger::writeLogEntry(LogLevel::Info, QStringLiteral("Shutting down the server"), -1, LogModuleTag::Main, false);
    // The anchors allow nothing before the timestamp or after the message. The process id is
    // filled in for %1, the thread is any lowercase hexadecimal number, and the id of -1 must
    // leave no bracket between module and message.
    const QRegularExpression format(QStringLiteral(R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3} %1 [0-9a-f]+ )"
                                                   R"(\[INFO\] Main: Shutting down the server$)")
                                        .arg(QCoreApplication::applicationPid()));
    EXPECT_TRUE(format.match(lastLine(log)).hasMatch()) << lastLine(log).toStdString();
}

TEST(Logger, EntryIdFollowsTheModuleAndPercentSequencesStay)
{
    LogCapture log;
    Logger::writeLogEntry(LogLevel::Info, QStringLiteral("parsed"), 5, LogModuleTag::Main, false);
    EXPECT_TRUE(lastLine(log).endsWith(QStringLiteral("[INFO] Main: [5] parsed")));

    // The message has to go in as plain text: if placeholders were still being filled after it was
    // inserted, its own %1 and %2 would be replaced.
    Logger::writeLogEntry(LogLevel::Warn, QStringLiteral("value %1 and %2"), -1, LogModuleTag::Hl7Parser, false);
    EXPECT_TRUE(lastLine(log).endsWith(QStringLiteral("[WARN] HL7_Parser: value %1 and %2")));
}

TEST(Logger, EntriesBelowTheLevelAreDropped)
{
    LogCapture log(QStringLiteral("warn"));
    // The return value tells the caller that nothing was written, and the text must not turn up in
    // the log either.
    EXPECT_FALSE(Logger::writeLogEntry(LogLevel::Info, QStringLiteral("dropped"), -1, LogModuleTag::Main, true));
    EXPECT_TRUE(Logger::writeLogEntry(LogLevel::Error, QStringLiteral("kept"), -1, LogModuleTag::Main, false));
    EXPECT_FALSE(log.contains(QStringLiteral("dropped")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Main: kept")));
}

TEST(Logger, LevelNames)
{
    // Case does not matter, and a name that is not a level, such as "verbose", falls back to Info
    // instead of failing.
    const std::pair<const char*, LogLevel> cases[] = {
        {"TRACE", LogLevel::Trace}, {"debug", LogLevel::Debug}, {"Info", LogLevel::Info},    {"WARN", LogLevel::Warn},
        {"error", LogLevel::Error}, {"FATAL", LogLevel::Fatal}, {"verbose", LogLevel::Info}, {"", LogLevel::Info}};
    for (const auto& [name, level] : cases)
        EXPECT_EQ(Logger::logLevelFromName(QString::fromLatin1(name)), level) << name;
}

TEST(Logger, LogStreamJoinsPiecesAndSkipsEmptyMessages)
{
    LogCapture log;
    // Only the value of the pointer is printed, it is never followed. It comes out as hexadecimal
    // digits without "0x".
    const void* address = reinterpret_cast<const void*>(0xbeef);
    // Pieces are joined without separators, so each blank in the result is streamed explicitly. A
    // bool becomes a word, and a ushort is written as a number rather than a character.
    logInfo() << "a" << QStringLiteral("b") << 42 << ' ' << true << ' ' << qint64(-7) << ' ' << ushort(3) << ' '
              << address;
    EXPECT_TRUE(lastLine(log).endsWith(QStringLiteral("Main: ab42 true -7 3 beef")));
    const int before = log.lines().size();
    {
        // Nothing is streamed into this one. The scope ends it before the lines are counted again,
        // so a line written on destruction would be noticed.
        LogStream empty(LogLevel::Error, -1, LogModuleTag::Main);
    }
    EXPECT_EQ(log.lines().size(), before);
}

TEST(Logger, QtMessagesAreWrittenUnderMain)
{
    LogCapture log;
    // Goes through Qt's message handling rather than a Logger call; a Qt warning has to arrive
    // with the level WARN.
    qWarning("qt says %d", 7);
    EXPECT_TRUE(lastLine(log).endsWith(QStringLiteral("[WARN] Main: qt says 7")));
}

TEST(Logger, LineReachingTheSizeLimitIsNeverWrittenToTheFile)
{
    QTemporaryDir dir;
    Logger::configureLogging(QStringLiteral("TRACE"), dir.path(), 300, 20);
    // The message alone has 300 characters, so with the timestamp and the other fields the line is
    // past the limit of 300 even in an empty file.
    EXPECT_FALSE(Logger::writeLogEntry(LogLevel::Info, QString(300, QLatin1Char('x')), -1, LogModuleTag::Main, false));
    // A refused line must not block the log: the next one that fits is written.
    EXPECT_TRUE(Logger::writeLogEntry(LogLevel::Info, QStringLiteral("short"), -1, LogModuleTag::Main, false));
}

TEST(Logger, PastTheSizeLimitLinesGoToTheDaysNextFile)
{
    QTemporaryDir dir;
    Logger::configureLogging(QStringLiteral("TRACE"), dir.path(), 400, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(
            Logger::writeLogEntry(LogLevel::Info, QStringLiteral("line %1").arg(i), -1, LogModuleTag::Main, false));

    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_GT(files.size(), 2);
    EXPECT_TRUE(files.contains(todaysFileName()));
    // The first file has no number and the second gets "_2"; there is no "_1".
    EXPECT_TRUE(files.contains(QString(todaysFileName()).replace(QStringLiteral(".log"), QStringLiteral("_2.log"))));
    QByteArray all;
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_LT(file.size(), 400) << name.toStdString();
        all += file.readAll();
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(all.contains(QStringLiteral("Main: line %1\n").arg(i).toUtf8())) << i;
}

TEST(Logger, OldestFilesBeyondTheCountAreRemovedOnOpen)
{
    QTemporaryDir dir;
    // Together with today's file, 24 old ones make 25. A count of 20 removes the five oldest, 01
    // to 05, so 06 is the first left.
    for (int day = 1; day <= 24; ++day)
        touch(dir.filePath(QStringLiteral("dicom_server_2001-01-%1.log").arg(day, 2, 10, QLatin1Char('0'))));
    touch(dir.filePath(QStringLiteral("unrelated.txt")));
    // The size limit of 1 MiB is far from reached, so only the file count is at work here.
    Logger::configureLogging(QStringLiteral("TRACE"), dir.path(), 1 << 20, 20);

    const QStringList logs
        = QDir(dir.path()).entryList({QStringLiteral("dicom_server_*.log")}, QDir::Files, QDir::Name);
    // Must stop the test on failure, since first() below needs a list that is not empty.
    ASSERT_EQ(logs.size(), 20);
    EXPECT_EQ(logs.first(), QStringLiteral("dicom_server_2001-01-06.log"));
    EXPECT_TRUE(logs.contains(todaysFileName()));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("unrelated.txt"))));
}

TEST(Logger, SameConfigurationKeepsTheOpenFile)
{
    LogCapture log;
    const QString file = Logger::currentLogFilePath();
    // Folder, size and count have to equal those LogCapture configured, otherwise the Logger would
    // not find the parameters unchanged. The level is given in lowercase to show that its spelling
    // does not count as a change.
    Logger::configureLogging(QStringLiteral("trace"), log.folder(), 100 * 1024 * 1024, 20);
    EXPECT_EQ(Logger::currentLogFilePath(), file);
    EXPECT_TRUE(lastLine(log).endsWith(
        QStringLiteral("[TRACE] Main: Logging parameters have not changed. Not need restart Log subsystem.")));
}

TEST(Logger, FolderThatIsNotAWritableFolderChangesNothing)
{
    LogCapture log;
    const QString file = Logger::currentLogFilePath();
    const QString notAFolder = log.folder() + QStringLiteral("/plain-file");
    // A plain file occupies the path, so the folder can neither be used nor created there.
    touch(notAFolder);
    // Level, size and count differ from the current ones as well, so a configuration applied
    // halfway would show up in the level checked below.
    Logger::configureLogging(QStringLiteral("ERROR"), notAFolder, 1000, 1);
    EXPECT_EQ(Logger::currentLogFilePath(), file);
    EXPECT_EQ(Logger::minimumLevel(), LogLevel::Trace);
    // The complaint is written to the log that was open before, which therefore still works.
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Main: Error path to log directory: \"%1\". App cannot write to "
                                            "this path. Change here.")
                                 .arg(notAFolder)));
}

TEST(Logger, PatternWithoutDatePlaceholderGetsOne)
{
    QTemporaryDir dir;
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    // The placeholder goes before the extension, or at the end where there is none. In the second
    // pattern the dot belongs to the folder "logs.d" and must not be taken for the start of an
    // extension.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("/logs/server.log"), QStringLiteral("/logs/server_%1.log")},
        {QStringLiteral("/logs.d/server"), QStringLiteral("/logs.d/server_%1")},
    };
    for (const auto& [pattern, expected] : cases) {
        // The folders in the patterns do not exist in the new temporary folder, so a successful
        // open includes creating them.
        ASSERT_TRUE(Logger::openLogFile(dir.path() + pattern, QStringLiteral("yyyyMMdd")));
        EXPECT_EQ(Logger::logFilePattern(), dir.path() + expected);
        EXPECT_EQ(Logger::currentLogFilePath(), dir.path() + QString(expected).arg(date));
    }
}
