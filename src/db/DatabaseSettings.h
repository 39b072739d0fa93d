#pragma once

#include "core/ProgramConfiguration.h"
#include "core/SettingsSingletonTemplate.h"

#include <QObject>
#include <QString>

#include <chrono>

// The connection to the SQL server that holds the index and the SETTINGS table. Read once, from
// the DB_ environment variables or, outside a container, from the system-wide INI file.
class DatabaseSettings : public QObject, public SettingsSingletonTemplate<DatabaseSettings> {
    Q_OBJECT
public:
    explicit DatabaseSettings(const QString& containerMarker
                              = QString::fromLatin1(ProgramConfiguration::containerMarker));

    const QString& address() const { return m_address; }
    int port() const { return m_port; }
    int maxConnections() const { return m_maxConnections; }
    // How long a request waits for a connection when all of them are in use.
    std::chrono::milliseconds connectionWait() const { return m_connectionWait; }
    const QString& user() const { return m_user; }
    const QString& password() const { return m_password; }
    const QString& databaseName() const { return m_databaseName; }
    const QString& driverName() const { return m_driverName; }
    const QString& settingsFilePath() const { return m_settingsFilePath; }
    bool valid() const { return m_valid; }
    bool isMySql() const { return m_driverName == QLatin1String("QMYSQL"); }

signals:
    void changed();
    void driverNameChanged();

private:
    bool loadSettings();
    bool loadFromEnvironment();
    bool loadFromFile();
    bool parametersValid() const;
    QString environmentHelpText() const;
    QString fileHelpText() const;

    QString m_address;
    int m_port = 0;
    int m_maxConnections = 0;
    std::chrono::milliseconds m_connectionWait;
    QString m_user;
    QString m_password;
    QString m_databaseName;
    QString m_driverName;
    QString m_settingsFilePath;
    QString m_containerMarker;
    bool m_valid = false;
};
