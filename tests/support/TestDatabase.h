#pragma once

#include "support/SqlDialect.h"
#include "support/TestServices.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// A fresh, empty database of its own on one of the test servers, dropped at the end.
// The constructor points the DB_ variables at it and makes the process read them anew, so the
// pool and every data-access call of the test use it.
class TestDatabase {
public:
    explicit TestDatabase(SqlDialect dialect, int maxConnections = 10,
                          const TestServices& services = TestServices::shared());
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Sets the DB_ variables for this database and drops the cached settings and pooled connections.
    void activate(int maxConnections) const;

    SqlDialect dialect() const { return m_dialect; }
    const QString& name() const { return m_name; }

    // Runs one statement on a direct connection of the test's own (outside the pool); fails the
    // test when it does not execute. For preparing and checking rows.
    QSqlQuery exec(const QString& sql, const QVariantList& bindings = {}) const;
    // The first column of the first row of a query.
    QVariant scalar(const QString& sql, const QVariantList& bindings = {}) const;

private:
    QSqlDatabase connect(const QString& connectionName, const QString& database) const;

    SqlDialect m_dialect;
    const TestServices& m_services;
    QString m_name;
    QString m_adminConnection;
    QString m_directConnection;
};

// Forgets the database settings and every pooled connection, so the next use reads DB_ anew.
void resetDatabaseSingletons();
