#pragma once

#include "support/SqlDialect.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>

// The servers started by tests/support/services.sh, as described by the env file it writes.
class TestServices {
public:
    // The servers that CTest starts for the whole run (or whatever MARVESSA_TEST_SERVICES_DIR names).
    static const TestServices& shared();

    explicit TestServices(const QString& folder);
    virtual ~TestServices() = default;

    QString value(const QString& key) const;
    int port(SqlDialect dialect) const;
    QString user(SqlDialect dialect) const;
    QString password(SqlDialect dialect) const;
    QString database(SqlDialect dialect) const;
    QString folder() const { return m_folder; }

protected:
    TestServices() = default;
    void load(const QString& folder);
    static bool runScript(const QStringList& arguments);

private:
    QString m_folder;
    QMap<QString, QString> m_values;
};

// Servers of one test's own, for tests that stop or restart them.
class ScopedServices : public TestServices {
public:
    // servers: "pg", "mysql", "rabbit"
    explicit ScopedServices(const QStringList& servers);
    ~ScopedServices() override;

    bool restart(SqlDialect dialect) const;
    bool restart(const QString& server) const;
    // Stops one server and leaves it stopped, as an outage.
    bool stopServer(SqlDialect dialect) const;

private:
    QTemporaryDir m_dir;
};
