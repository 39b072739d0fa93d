#pragma once

#include "support/SqlDialect.h"
#include "support/TestServices.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// A fresh database of its own on one of the test servers, holding the server's schema (or nothing
// at all), dropped at the end. The constructor points the DB_ variables at it and makes the
// process read them anew, so the pool, the settings groups and every data-access call of the
// test use it.
class TestDatabase {
public:
    enum class Schema { Loaded, Empty };

    explicit TestDatabase(SqlDialect dialect, int maxConnections = 10,
                          const TestServices& services = TestServices::shared(), Schema schema = Schema::Loaded);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Sets the DB_ variables for this database and drops the cached settings and pooled connections.
    // A request at the limit waits 0.2 s for a connection.
    void activate(int maxConnections) const;
    // From now on a request at the limit waits this long for a connection, as the server's own
    // default (30 s) lets it, for tests whose many threads share the pool on a busy machine.
    void setConnectionWait(int seconds) const;

    SqlDialect dialect() const { return m_dialect; }
    const QString& name() const { return m_name; }

    // Runs one statement on a direct connection of the test's own (outside the pool); fails the
    // test when it does not execute. For preparing and checking rows.
    QSqlQuery exec(const QString& sql, const QVariantList& bindings = {}) const;
    // The first column of the first row of a query.
    QVariant scalar(const QString& sql, const QVariantList& bindings = {}) const;
    // The number of rows of a table.
    int rowCount(const QString& table) const;

    // Runs scripts/load-schema.sh on the database (its upgrade steps when it holds the schema); what
    // it printed. Fails the test when the script fails.
    QString runLoadSchema() const;

    // Fills the index directly, for tests that need many rows fast: `count` studies with the UIDs
    // "<uidPrefix>.<n>" (n from 1) of the patient "BULK" (Patient ID "<uidPrefix>"), each with one
    // CT series "<study UID>.1" and no objects.
    void insertStudies(int count, const QString& uidPrefix) const;

private:
    QSqlDatabase connect(const QString& connectionName, const QString& database) const;
    QSqlDatabase direct() const;
    void loadMySqlSchema() const;
    // Runs a statement on the process's connection to the server's own database; the error text, or
    // empty when it ran.
    QString execOnAdminConnection(const QString& sql) const;

    SqlDialect m_dialect;
    const TestServices& m_services;
    QString m_name;
    QString m_adminConnection;
    QString m_directConnection;
};

// Forgets the settings groups, the database settings and every pooled connection, so the next use
// reads DB_ anew.
void resetDatabaseSingletons();
