/*
 * Checks the log endpoints: the plain text tail, the zip of the log files, and the log settings. A
 * LogCapture redirects the running log to a folder of its own, where the tests place files of
 * known content and then compare the answer byte by byte or by entry name. Settings are checked in
 * the answer, in the SETTINGS table and in the running Logger, which has to stay unchanged until a
 * restart.
 */
#include "AdminTestSession.h"

#include "core/logging/LogLevel.h"
#include "core/logging/Logger.h"
#include "settings/LoggingSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QString settingsPath = QStringLiteral("/v2/logs/settings");
// The most log content one answer carries, 100 * 1024 bytes; the cases below are built around this
// limit.
constexpr int tailBytes = 102400;

// Distinct bytes per file, so that a wrong cut or order shows.
QByteArray content(char first, int size)
{
    QByteArray bytes(size, '\0');
    // The pattern runs through 23 letters, 'a' to 'w' or 'A' to 'W', so the two files share no
    // byte and a cut that is off by a few bytes changes the content.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(first + i % 23);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed assertion leaves only this helper; the calling test carries on and fails later on
    // the content.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The entry names of a zip archive, as Python's zipfile reads them.
QStringList zipEntries(const QByteArray& archive)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("answer.zip"));
    QFile file(path);
    // The marker texts keep a failed helper apart from an archive without entries, which gives an
    // empty list.
    if (!file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size())
        return {QStringLiteral("<unwritable>")};
    // Closing flushes the file, so that Python reads the complete archive.
    file.close();
    QProcess python;
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile; print('\\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))"),
         path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {QStringLiteral("<unreadable>")};
    // For an empty archive Python prints a single blank line; skipping empty parts turns it into
    // an empty list.
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The log goes to a folder of the case's own at level FATAL, so that the requests add nothing to
// the files the case writes.
class LogEndpointsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadAllSettingsNow());
        ASSERT_TRUE(ServicesSettings::instance()->setTemporaryFolder(m_temporary.path()));
        m_session = std::make_unique<AdminTestSession>();
        ASSERT_TRUE(m_session->ready());
        reloadAllSettings(false);
    }

    // Reads the stored text past the settings objects; a key without a row gives an empty string.
    QString setting(const QString& key) const
    {
        return m_db.scalar(QStringLiteral("SELECT VALUE FROM SETTINGS WHERE PARAM = ?"), {key}).toString();
    }

    TestDatabase m_db{GetParam()};
    QTemporaryDir m_temporary;
    std::unique_ptr<AdminTestSession> m_session;
};

}  // namespace

TEST_P(LogEndpointsTest, TheTailEndsWithTheNewestBytesAndItsRangeCoversEveryFile)
{
    // Sizes in bytes of today's file and of an older one, with the status and content range
    // expected for them. An older size of 0 means that file is not written.
    struct Case {
        const char* name;
        int newest;
        int older;
        int status;
        QString range;
    };
    const Case cases[] = {
        {"one small file", 1000, 0, 200, QStringLiteral("bytes */1000")},
        {"cut in the older file", 60000, 50000, 200, QStringLiteral("bytes 7600-109999/110000")},
        {"newest exactly the tail", tailBytes, 30, 200, QStringLiteral("bytes 30-102429/102430")},
        {"no content", 0, 0, 500, QString()},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so files of the previous case are not counted.
        const LogCapture log(QStringLiteral("FATAL"));
        const QString today = Logger::currentLogFilePath();
        ASSERT_FALSE(today.isEmpty()) << c.name;
        const QByteArray newest = content('a', c.newest);
        const QByteArray older = content('A', c.older);
        writeFile(today, newest);
        if (c.older > 0)
            writeFile(log.folder() + QStringLiteral("/dicom_server_2020-01-01.log"), older);
        // A file of another name is no log file.
        writeFile(log.folder() + QStringLiteral("/other.log"), "not a log");

        const HttpAnswer answer = m_session->ask("GET", "/v2/logs");
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status != 200) {
            EXPECT_TRUE(answer.body.isEmpty()) << c.name;
            continue;
        }
        EXPECT_EQ(answer.header("content-type"), QStringLiteral("text/plain; charset=UTF-8")) << c.name;
        EXPECT_EQ(answer.header("content-range"), c.range) << c.name;
        // The older file comes first, as in time, and right() keeps the whole text when it is
        // shorter than the tail. A plain truth check avoids printing 100 KiB on a mismatch.
        EXPECT_TRUE(answer.body == (older + newest).right(tailBytes)) << c.name;
    }
}

TEST_P(LogEndpointsTest, TheZipHoldsEveryLogFileAlsoNoneAndLeavesNothingBehind)
{
    const LogCapture log(QStringLiteral("FATAL"));
    writeFile(Logger::currentLogFilePath(), "today\n");
    writeFile(log.folder() + QStringLiteral("/dicom_server_2020-01-01.log"), "long ago\n");
    const QStringList zip{"-H", "Accept: application/zip"};

    const HttpAnswer answer = m_session->ask("GET", "/v2/logs", zip);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), QStringLiteral("application/zip"));
    // The name holds eight digits, an underscore and six digits that change between runs, so its
    // form is matched instead of a fixed text.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^filename=\"pacs_logs_\\d{8}_\\d{6}\"$"))
                    .match(answer.header("content-disposition"))
                    .hasMatch())
        << answer.header("content-disposition").toStdString();
    const QStringList expected{QStringLiteral("dicom_server_2020-01-01.log"),
                               QFileInfo(Logger::currentLogFilePath()).fileName()};
    EXPECT_EQ(zipEntries(answer.body), expected);

    // With the log files deleted, the endpoint must still answer 200 with a valid archive that has
    // no entries.
    for (const QString& name : QDir(log.folder()).entryList(QDir::Files))
        ASSERT_TRUE(QFile::remove(log.folder() + QLatin1Char('/') + name));
    const HttpAnswer empty = m_session->ask("GET", "/v2/logs", zip);
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(zipEntries(empty.body), QStringList());
    // The archive is removed once it has been sent.
    EXPECT_TRUE(waitUntil([&] { return QDir(ServicesSettings::instance()->workFolder()).isEmpty(); }));

    // A type the endpoint cannot produce is refused with 406, and the body lists the available
    // types one per line.
    const HttpAnswer refused = m_session->ask("GET", "/v2/logs", {"-H", "Accept: image/png"});
    EXPECT_EQ(refused.status, 406);
    EXPECT_EQ(refused.body, QByteArray("text/plain\napplication/zip"));
}

TEST_P(LogEndpointsTest, SettingsAreCheckedThenWrittenForTheNextStart)
{
    QTemporaryDir folder;
    // The level WARN differs from the DEBUG sent below, so a change applied to the running log by
    // mistake would be noticed.
    const LogCapture log(QStringLiteral("WARN"));
    const QJsonObject good{
        {"logLevel", "DEBUG"}, {"maxFileCount", 4}, {"maxFileSize", 2047}, {"logPath", folder.path()}};

    struct Case {
        const char* member;
        QJsonValue value;
        int status;
        const char* text;
    };
    // Each case spoils one member of the good body. Level names are case-sensitive, and the sizes
    // 0 and 2048 lie just outside the allowed 1 to 2047, whose upper end the good body uses.
    const Case refusals[] = {
        {"logLevel", "debug", 400, "logLevel converting error"},
        {"logPath", "/", 400, "Access to system folders is denied."},
        {"logPath", "", 400, "Path cannot be empty."},
        {"maxFileSize", "many", 400, "maxFileSize converting error"},
        {"maxFileSize", 0, 400, "maxFileSize must lie between 1 and 2047 MiB"},
        {"maxFileSize", 2048, 400, "maxFileSize must lie between 1 and 2047 MiB"},
        {"maxFileCount", "x", 400, "maxFileCount converting error"},
        {"maxFileCount", 0, 400, "maxFileCount must be at least 1"},
        {"logPath", QJsonValue::Undefined, 400, "Json no contains data"},
    };
    for (const Case& c : refusals) {
        QJsonObject body = good;
        if (c.value.isUndefined())
            body.remove(c.member);
        else
            body.insert(c.member, c.value);
        const HttpAnswer answer = m_session->sendJson("PUT", settingsPath, body);
        EXPECT_EQ(answer.status, c.status) << c.member << ' ' << c.text;
        EXPECT_EQ(answer.body, QByteArray(c.text)) << c.member;
    }
    // The content is valid here, so the refusal rests on the content type alone.
    EXPECT_EQ(m_session->sendBytes("PUT", settingsPath, "text/plain", QJsonDocument(good).toJson()).status, 415);
    // Several refused bodies carried a valid maxFileSize, so this shows that nothing is written
    // before all members have passed.
    EXPECT_EQ(setting(LoggingSettings::maxFileSizeKey), QString());
    EXPECT_FALSE(jsonOf(m_session->ask("GET", settingsPath)).value("needRestart").toBool());

    const HttpAnswer changed = m_session->sendJson("PUT", settingsPath, good);
    ASSERT_EQ(changed.status, 200);
    // The answer repeats the sent settings and adds the two flags, and a later GET has to show the
    // same.
    QJsonObject expected = good;
    expected.insert("canChange", true);
    expected.insert("needRestart", true);
    EXPECT_EQ(jsonOf(changed), expected);
    EXPECT_EQ(jsonOf(m_session->ask("GET", settingsPath)), expected);
    EXPECT_EQ(setting(LoggingSettings::logLevelKey), QStringLiteral("DEBUG"));
    EXPECT_EQ(setting(LoggingSettings::maxFileSizeKey), QStringLiteral("2047"));
    // The running log keeps its level and folder until the next start.
    EXPECT_EQ(Logger::minimumLevel(), LogLevel::Warn);
    EXPECT_TRUE(Logger::currentLogFilePath().startsWith(log.folder()));

    // A count given as a text converts.
    QJsonObject asText = good;
    asText.insert("maxFileCount", "6");
    EXPECT_EQ(jsonOf(m_session->sendJson("PUT", settingsPath, asText)).value("maxFileCount").toInt(), 6);

    // The levels are listed from the most severe to the most detailed, and the comparison fixes
    // that order.
    const HttpAnswer levels = m_session->ask("GET", "/v2/logs/settings/levels");
    EXPECT_EQ(QJsonDocument::fromJson(levels.body).toJson(QJsonDocument::Compact),
              QByteArray(R"(["FATAL","ERROR","WARN","INFO","DEBUG","TRACE"])"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(LogEndpointsTest);
