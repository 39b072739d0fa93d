/*
 * Checks how log lines are spread over files by size and by day, using real files in a temporary
 * folder. The helpers build lines of one fixed length, so the newlines in a file tell how many
 * lines it took. The tests that write pass the time to LogFile themselves instead of relying on
 * the clock, then read the folder back through LogFileNames and compare what they find. The last
 * test leaves LogFile out and checks only how names are ordered, numbered and built.
 */
#include "core/logging/LogFile.h"
#include "core/logging/LogFileNames.h"
#include "support/QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

const QString dateFormat = QStringLiteral("yyyy-MM-dd");
// The two times lie three seconds apart on either side of midnight, so a new file can only come
// from the change of date, not from the time elapsed.
const QDateTime firstDay(QDate(2026, 3, 1), QTime(23, 59, 58));
const QDateTime nextDay(QDate(2026, 3, 2), QTime(0, 0, 1));
// Lines of 100 bytes: a limit of 350 takes three of them (the fourth would reach it).
constexpr int lineBytes = 100;
constexpr qint64 threeLines = 350;

// The number is padded with dots to 99 characters and the newline makes it 100: line(7) is "7", 98
// dots and "\n". leftJustified does not cut longer text, so the length holds for numbers of up to
// 99 digits.
QByteArray line(int number)
{
    return QByteArray::number(number).leftJustified(lineBytes - 1, '.') + '\n';
}

QByteArray linesOf(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += line(i);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed ASSERT leaves only this helper, not the test that called it; gtest also requires
    // such a function to return void.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The log files in the folder, oldest first, each with its number of lines.
std::vector<std::pair<QString, int>> filesAndLines(const LogFileNames& names)
{
    std::vector<std::pair<QString, int>> found;
    for (const QFileInfo& info : names.existing()) {
        QFile file(info.absoluteFilePath());
        // A file that cannot be opened counts as -1 lines, which matches no expected count, while
        // 0 would look like an empty file.
        const int lines = file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : -1;
        found.emplace_back(info.fileName(), lines);
    }
    return found;
}

std::string describe(const std::vector<std::pair<QString, int>>& files)
{
    std::string text;
    for (const auto& [name, lines] : files)
        text += name.toStdString() + ":" + std::to_string(lines) + " ";
    return text;
}

}  // namespace

TEST(LogFile, LinesGoToANewFileAtTheSizeLimitAndOnANewDayKeepingTheCount)
{
    struct Case {
        const char* name;
        // In the row "count kept", 35 lines at three to a file need twelve files, eleven full and
        // one with two lines. With a count of 3 only numbers 10, 11 and 12 remain, so numbering
        // goes on past the removed files instead of filling the gaps.
        int maxFileCount;
        // Files there before the log opens: name and number of lines.
        std::vector<std::pair<QString, int>> before;
        int linesOnTheFirstDay;
        int linesOnTheNextDay;
        // Listed oldest first and never empty: the last entry is also taken as the file the log
        // has open.
        std::vector<std::pair<QString, int>> after;
    };
    const Case cases[] = {
        {"within the limit", 20, {}, 3, 0, {{"dicom_server_2026-03-01.log", 3}}},
        {"limit crossed",
         20,
         {},
         7,
         0,
         {{"dicom_server_2026-03-01.log", 3},
          {"dicom_server_2026-03-01_2.log", 3},
          {"dicom_server_2026-03-01_3.log", 1}}},
        {"count kept, the open file among them",
         3,
         {},
         35,
         0,
         {{"dicom_server_2026-03-01_10.log", 3},
          {"dicom_server_2026-03-01_11.log", 3},
          {"dicom_server_2026-03-01_12.log", 2}}},
        {"new day", 20, {}, 2, 2, {{"dicom_server_2026-03-01.log", 2}, {"dicom_server_2026-03-02.log", 2}}},
        {"new day after a full file",
         20,
         {},
         4,
         1,
         {{"dicom_server_2026-03-01.log", 3},
          {"dicom_server_2026-03-01_2.log", 1},
          {"dicom_server_2026-03-02.log", 1}}},
        {"open continues the day's newest file",
         20,
         {{"dicom_server_2026-03-01.log", 3}, {"dicom_server_2026-03-01_2.log", 1}},
         3,
         0,
         {{"dicom_server_2026-03-01.log", 3},
          {"dicom_server_2026-03-01_2.log", 3},
          {"dicom_server_2026-03-01_3.log", 1}}},
        {"open on a full file",
         20,
         {{"dicom_server_2026-03-01.log", 3}},
         1,
         0,
         {{"dicom_server_2026-03-01.log", 3}, {"dicom_server_2026-03-01_2.log", 1}}},
    };
    for (const Case& c : cases) {
        // Each case gets a folder of its own, so files from one row cannot shift the numbering or
        // the count of the next.
        QTemporaryDir dir;
        const LogFileNames names(dir.path() + QStringLiteral("/dicom_server_%1.log"));
        // The earlier files must be in place before open, which looks for the day's newest file to
        // continue.
        for (const auto& [name, lines] : c.before)
            writeFile(dir.filePath(name), linesOf(lines));
        LogFile log(names, dateFormat, {threeLines, c.maxFileCount});
        ASSERT_TRUE(log.open(firstDay)) << c.name;
        for (int i = 0; i < c.linesOnTheFirstDay; ++i)
            EXPECT_TRUE(log.write(line(i), firstDay)) << c.name;
        // A row with 0 lines here never passes the next day to the log, so no file for that day is
        // expected.
        for (int i = 0; i < c.linesOnTheNextDay; ++i)
            EXPECT_TRUE(log.write(line(i), nextDay)) << c.name;

        const auto after = filesAndLines(names);
        EXPECT_EQ(after, c.after) << c.name << ": " << describe(after);
        EXPECT_EQ(QFileInfo(log.path()).fileName(), c.after.back().first) << c.name;
        // The limit itself is excluded: a full file has 300 bytes, and a fourth line would bring
        // it to 400, past 350.
        for (const QFileInfo& file : names.existing())
            EXPECT_LT(file.size(), threeLines) << c.name << ": " << file.fileName().toStdString();
    }
}

TEST(LogFile, ALineThatReachesTheLimitOnItsOwnIsNeverWritten)
{
    QTemporaryDir dir;
    const LogFileNames names(dir.path() + QStringLiteral("/dicom_server_%1.log"));
    // The limit equals one line of 100 bytes. Such a line reaches it even in an empty file, so
    // moving on to another file could not help.
    LogFile log(names, dateFormat, {lineBytes, 20});
    ASSERT_TRUE(log.open(firstDay));
    EXPECT_FALSE(log.write(line(1), firstDay));
    EXPECT_TRUE(log.write("short\n", firstDay));
    // The refused line has not started a second file, and the short line went into the one already
    // open.
    EXPECT_EQ(names.existing().size(), 1);
}

TEST(LogFile, NamesSortByDayThenSequence)
{
    QTemporaryDir dir;
    const QStringList oldestFirst{"dicom_server_2025-12-31_12.log", "dicom_server_2026-03-01.log",
                                  "dicom_server_2026-03-01_2.log",  "dicom_server_2026-03-01_9.log",
                                  "dicom_server_2026-03-01_10.log", "dicom_server_2026-03-02.log"};
    // Created newest first, so a listing in order of creation would come out wrong. Plain text
    // order would fail too, as it puts "_10" before "_2".
    for (auto name = oldestFirst.crbegin(); name != oldestFirst.crend(); ++name)
        writeFile(dir.filePath(*name), "x\n");
    // Does not fit the pattern, so it must be missing from the list.
    writeFile(dir.filePath(QStringLiteral("other.log")), "x\n");
    const LogFileNames names(dir.path() + QStringLiteral("/dicom_server_%1.log"));

    QStringList listed;
    for (const QFileInfo& file : names.existing())
        listed << file.fileName();
    EXPECT_EQ(listed, oldestFirst);
    // The highest number counts, not the number of files: this day has four files, the last of
    // them numbered 10. A name without a suffix counts as 1, and a day without files gives 0.
    EXPECT_EQ(names.lastSequence(QStringLiteral("2026-03-01")), 10);
    EXPECT_EQ(names.lastSequence(QStringLiteral("2026-03-02")), 1);
    EXPECT_EQ(names.lastSequence(QStringLiteral("2026-03-03")), 0);
    // The path is built from day and number alone; no file for that day exists.
    EXPECT_EQ(names.path(QStringLiteral("2026-03-03"), 4),
              dir.path() + QStringLiteral("/dicom_server_2026-03-03_4.log"));
}
