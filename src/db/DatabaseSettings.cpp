/*
 * Collects the parameters of the database connection once, while the object is constructed, and
 * remembers whether they are complete. The environment is tried first. If it is incomplete and the
 * container marker file exists, loading stops there with a help text in the log; without the
 * marker the INI file is read instead. Both sources fill the same members and end in the same
 * completeness check, whose outcome valid() reports. Callers should look at valid() first, because
 * a failed load can leave some members filled.
 */
#include "db/DatabaseSettings.h"

#include "core/ProgramConfiguration.h"
#include "core/logging/LogStream.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

const QString keyAddress = QStringLiteral("DB_ADDRESS");
const QString keyPort = QStringLiteral("DB_PORT");
const QString keyName = QStringLiteral("DB_NAME");
const QString keyUser = QStringLiteral("DB_USER");
const QString keyPassword = QStringLiteral("DB_PASSWORD");
const QString keyDriver = QStringLiteral("DB_DRIVER_NAME");
const QString keyMaxConnections = QStringLiteral("DB_MAX_CONNECTION");
const QString keyConnectionWait = QStringLiteral("DB_CONNECTION_WAIT");
const std::chrono::milliseconds defaultConnectionWait = std::chrono::seconds(30);
// A day is 86400 seconds, or 86400000 milliseconds, which still fits a 32-bit int.
const double longestConnectionWaitSeconds = 24 * 3600;

const QString separatorLine = QStringLiteral("-------------------------\n");

// Lists the seven values that parametersValid() demands. The connection wait is left out because
// it has a default. Both help texts use these lines, so a new mandatory key belongs here too.
QString exampleLines()
{
    return keyAddress + "=127.0.0.1\n" + keyPort + "=3306\n" + keyName + "=pacs_db\n" + keyUser + "=db_username\n"
        + keyPassword + "=db_password\n" + keyDriver + "=QMYSQL\n" + keyMaxConnections + "=20\n";
}

// Seconds, fractions allowed, at most a day; the default for anything but a number from 0 up.
std::chrono::milliseconds connectionWaitFrom(const QString& text)
{
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    if (!isNumber || std::isnan(seconds) || seconds < 0)
        return defaultConnectionWait;
    // "0.25" gives 250 ms, "0" gives no wait, and "100000" is cut to 86400 seconds.
    return std::chrono::milliseconds(qRound64(std::min(seconds, longestConnectionWaitSeconds) * 1000));
}

}  // namespace

DatabaseSettings::DatabaseSettings(const QString& containerMarker)
    : m_connectionWait(defaultConnectionWait), m_containerMarker(containerMarker)
{
    setObjectName(QStringLiteral("DatabaseSettings"));
    m_settingsFilePath = QDir::toNativeSeparators(ProgramConfiguration::systemIniFilePath());
    // Comes last: loading needs the marker and the file path set above.
    m_valid = loadSettings();
}

bool DatabaseSettings::loadSettings()
{
    logDebug() << Q_FUNC_INFO << "Trying to load DB connection settings from environment variables.";
    if (loadFromEnvironment()) {
        logDebug() << Q_FUNC_INFO << "Data for connection to DB has been loaded.";
        return true;
    }
    // Inside a container the INI file is not consulted, even if it exists.
    if (QFile::exists(m_containerMarker)) {
        logError() << Q_FUNC_INFO << environmentHelpText();
        return false;
    }
    logDebug() << Q_FUNC_INFO << "Environment doesn't contain data for DB connection. Trying to use settings from file:"
               << m_settingsFilePath;
    if (loadFromFile()) {
        logDebug() << Q_FUNC_INFO << "Data for connection to DB has been loaded.";
        return true;
    }
    logDebug() << Q_FUNC_INFO << fileHelpText();
    logFatal() << Q_FUNC_INFO
               << "Plaease SET database connection into environment variables. For exaple see documentation aboute "
                  "deploy Marvessa DICOM server";
    return false;
}

bool DatabaseSettings::loadFromEnvironment()
{
    // The raw entries, so that a value holding "=" is taken whole.
    const QStringList entries = QProcessEnvironment::systemEnvironment().toStringList();
    for (const QString& entry : entries) {
        // Splits at the first "=" only: "DB_PASSWORD=a=b" gives the name DB_PASSWORD and the value
        // "a=b".
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString name = entry.left(equals);
        const QString value = entry.mid(equals + 1);
        if (name == keyAddress)
            m_address = value;
        else if (name == keyPort)
            m_port = value.toInt();
        else if (name == keyDriver)
            m_driverName = value;
        else if (name == keyMaxConnections)
            m_maxConnections = value.toInt();
        else if (name == keyConnectionWait)
            m_connectionWait = connectionWaitFrom(value);
        else if (name == keyUser)
            m_user = value;
        else if (name == keyPassword)
            m_password = value;
        else if (name == keyName)
            m_databaseName = value;
    }
    // toInt() turned a port or connection limit that is no number into 0, which fails this check
    // like a missing entry.
    return parametersValid();
}

// Overwrites what an incomplete environment left behind: a key missing from the file becomes 0 or
// empty, and the wait its default. The two sources are therefore never mixed.
bool DatabaseSettings::loadFromFile()
{
    // The path is kept with native separators for the messages and turned back here for Qt. Keys
    // without a group are those of the [General] section.
    QSettings file(QDir::fromNativeSeparators(m_settingsFilePath), QSettings::IniFormat);
    logInfo() << Q_FUNC_INFO << "DB config location is: " << m_settingsFilePath;
    m_maxConnections = file.value(keyMaxConnections).toInt();
    m_connectionWait = connectionWaitFrom(file.value(keyConnectionWait).toString());
    m_port = file.value(keyPort).toInt();
    m_user = file.value(keyUser).toString();
    m_password = file.value(keyPassword).toString();
    m_databaseName = file.value(keyName).toString();
    m_driverName = file.value(keyDriver).toString();
    m_address = file.value(keyAddress).toString();
    return parametersValid();
}

bool DatabaseSettings::parametersValid() const
{
    return m_port != 0 && m_maxConnections != 0 && !m_user.isEmpty() && !m_address.isEmpty() && !m_password.isEmpty()
        && !m_databaseName.isEmpty() && !m_driverName.isEmpty();
}

QString DatabaseSettings::environmentHelpText() const
{
    return QStringLiteral("Environment not contains data for connection to DB. Set here when run in environment. "
                          "Example:\n")
        + separatorLine + exampleLines() + QStringLiteral("-------------------------");
}

QString DatabaseSettings::fileHelpText() const
{
    const QString& path = m_settingsFilePath;
    return "File " + path + " doesn't contain valid data for DB connection. Set it in the file " + path
        + "\nExample file " + path + ":\n" + separatorLine + "[General]\n" + exampleLines() + separatorLine
        + "or set environment variables before running the application. Example environment variables:\n"
        + separatorLine + exampleLines() + QStringLiteral("-------------------------");
}
