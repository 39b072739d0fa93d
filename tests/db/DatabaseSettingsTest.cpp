/*
 * Exercises where DatabaseSettings takes its connection values from: the DB_ environment variables
 * when they are complete, otherwise the system-wide INI file, unless a marker file stands for
 * running in a container. Loading happens in the constructor, so a test must prepare environment,
 * file and marker beforehand and start its LogCapture before the object whose messages it
 * inspects. Environment and QSettings path belong to the whole process, which is why the fixture
 * sets them anew for each test.
 */
#include "db/DatabaseSettings.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

const char* const allKeys[] = {"DB_ADDRESS",  "DB_PORT",        "DB_NAME",           "DB_USER",
                               "DB_PASSWORD", "DB_DRIVER_NAME", "DB_MAX_CONNECTION", "DB_CONNECTION_WAIT"};

// DB_CONNECTION_WAIT is left out because the settings are valid without it. The equals sign in the
// password checks that the value is not cut there, whether it comes from the environment or from
// the file.
const std::map<std::string, QString> completeValues
    = {{"DB_ADDRESS", QStringLiteral("10.0.0.7")}, {"DB_PORT", QStringLiteral("5432")},
       {"DB_NAME", QStringLiteral("pacs_db")},     {"DB_USER", QStringLiteral("pacs")},
       {"DB_PASSWORD", QStringLiteral("pa=ss")},   {"DB_DRIVER_NAME", QStringLiteral("QPSQL")},
       {"DB_MAX_CONNECTION", QStringLiteral("20")}};

// Each test gets an empty DB_ environment and its own system-wide INI folder.
class DatabaseSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Variables left by an earlier test or inherited from the shell would otherwise count as
        // configuration.
        for (const char* key : allKeys)
            qunsetenv(key);
        // QSettings objects pick up this path when they are created, so it has to be set before a
        // test builds its first DatabaseSettings.
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, m_iniDir.path());
    }

    static void setEnvironment(const std::map<std::string, QString>& values)
    {
        for (const auto& [key, value] : values)
            qputenv(key.c_str(), value.toUtf8());
    }

    void writeIniFile(const std::map<std::string, QString>& values) const
    {
        // This object serves just to learn the file's path; what it loads is ignored. Tests call
        // this method before they create a LogCapture, which keeps the probe's messages out of the
        // capture.
        DatabaseSettings probe(m_dir.filePath(QStringLiteral("no-marker")));
        // The values reach the disk at the latest when this object is destroyed on return, in time
        // for the settings the test builds next.
        QSettings ini(probe.settingsFilePath(), QSettings::IniFormat);
        for (const auto& [key, value] : values)
            ini.setValue(QString::fromStdString(key), value);
    }

    QString marker() const { return m_dir.filePath(QStringLiteral(".docker")); }
    QString noMarker() const { return m_dir.filePath(QStringLiteral("absent")); }

    QTemporaryDir m_iniDir;
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(DatabaseSettingsTest, CompleteEnvironmentIsTakenWithoutReadingTheFile)
{
    // The file holds a different address, so a value taken from it would be noticed below.
    writeIniFile({{"DB_ADDRESS", QStringLiteral("from-file")}});
    setEnvironment(completeValues);
    LogCapture log;
    DatabaseSettings settings(noMarker());
    EXPECT_TRUE(settings.valid());
    EXPECT_EQ(settings.address(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(settings.port(), 5432);
    EXPECT_EQ(settings.databaseName(), QStringLiteral("pacs_db"));
    EXPECT_EQ(settings.user(), QStringLiteral("pacs"));
    EXPECT_EQ(settings.password(), QStringLiteral("pa=ss"));
    EXPECT_EQ(settings.driverName(), QStringLiteral("QPSQL"));
    EXPECT_EQ(settings.maxConnections(), 20);
    EXPECT_FALSE(log.contains(QStringLiteral("DB config location is: ")));
}

TEST_F(DatabaseSettingsTest, IncompleteEnvironmentFallsBackToTheIniFile)
{
    writeIniFile(completeValues);
    // One variable is not a complete set. The address must then come from the file too, and not be
    // mixed in from the environment.
    setEnvironment({{"DB_ADDRESS", QStringLiteral("ignored")}});
    LogCapture log;
    DatabaseSettings settings(noMarker());
    EXPECT_TRUE(settings.valid());
    EXPECT_EQ(settings.address(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(settings.password(), QStringLiteral("pa=ss"));
    EXPECT_TRUE(log.contains(QStringLiteral("DB config location is: ") + settings.settingsFilePath()));
    EXPECT_TRUE(settings.settingsFilePath().startsWith(m_iniDir.path()));
}

TEST_F(DatabaseSettingsTest, InvalidValuesAreRefusedWithHelpAndFatalLine)
{
    // One value at a time is broken in an otherwise complete set. No INI file is written here, so
    // falling back to it cannot supply the value.
    const std::pair<const char*, QString> broken[] = {{"DB_PASSWORD", QString()},
                                                      {"DB_MAX_CONNECTION", QStringLiteral("0")},
                                                      {"DB_MAX_CONNECTION", QStringLiteral("many")},
                                                      {"DB_PORT", QStringLiteral("x")},
                                                      {"DB_USER", QString()},
                                                      {"DB_DRIVER_NAME", QString()}};
    for (const auto& [key, value] : broken) {
        auto values = completeValues;
        values[key] = value;
        // All seven values are written again in each round, which also repairs the one broken in
        // the round before.
        setEnvironment(values);
        LogCapture log;
        DatabaseSettings settings(noMarker());
        EXPECT_FALSE(settings.valid()) << key;
        EXPECT_TRUE(log.contains(QStringLiteral("doesn't contain valid data for DB connection"))) << key;
        EXPECT_TRUE(log.contains(QStringLiteral("[FATAL] Main: ")
                                 + QStringLiteral("bool DatabaseSettings::loadSettings()Plaease SET database "
                                                  "connection into environment variables.")))
            << key;
    }
}

TEST_F(DatabaseSettingsTest, InsideAContainerOnlyTheEnvironmentCounts)
{
    writeIniFile(completeValues);
    // Opening for writing creates an empty file, and the temporary closes it at once; its
    // existence is enough to serve as the marker.
    QFile(marker()).open(QIODevice::WriteOnly);
    setEnvironment({{"DB_ADDRESS", QStringLiteral("10.0.0.7")}});
    LogCapture log;
    DatabaseSettings settings(marker());
    EXPECT_FALSE(settings.valid());
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Main: bool DatabaseSettings::loadSettings()Environment not "
                                            "contains data for connection to DB.")));
    // Neither the environment nor the INI file holds this password, so the line must come from the
    // sample settings in the help text.
    EXPECT_TRUE(log.contains(QStringLiteral("DB_PASSWORD=db_password")));
    EXPECT_FALSE(log.contains(QStringLiteral("DB config location is: ")));
}

TEST_F(DatabaseSettingsTest, ConnectionWaitIsGivenInSecondsAndDefaultsToThirty)
{
    // Seconds become milliseconds, so 0.25 gives 250, and zero is a value in its own right.
    // Negative, unreadable, empty and nan texts give 30000, while 1e12 is capped at 86400000,
    // which is 24 hours. A null pointer stands for an unset variable.
    const std::pair<const char*, qint64> cases[] = {
        {nullptr, 30000}, {"0", 0},    {"2", 2000},    {"0.25", 250},      {"-1", 30000},
        {"soon", 30000},  {"", 30000}, {"nan", 30000}, {"1e12", 86400000},
    };
    setEnvironment(completeValues);
    for (const auto& [text, milliseconds] : cases) {
        qunsetenv("DB_CONNECTION_WAIT");
        if (text)
            qputenv("DB_CONNECTION_WAIT", text);
        DatabaseSettings settings(noMarker());
        // A wait that cannot be used falls back to the default and does not make the settings
        // invalid.
        EXPECT_TRUE(settings.valid()) << (text ? text : "(unset)");
        EXPECT_EQ(settings.connectionWait().count(), milliseconds) << (text ? text : "(unset)");
    }

    // With the environment emptied the file becomes the source, and its 1.5 seconds must be
    // converted in the same way.
    for (const char* key : allKeys)
        qunsetenv(key);
    auto fileValues = completeValues;
    fileValues["DB_CONNECTION_WAIT"] = QStringLiteral("1.5");
    writeIniFile(fileValues);
    EXPECT_EQ(DatabaseSettings(noMarker()).connectionWait().count(), 1500);
}
