/*
 * Creates a database for each object, points the process's DB_* environment variables at it and
 * drops it on destruction. CREATE and DROP go over an admin connection that objects of the same
 * server and thread share; the tests' own statements go over a direct connection to the new
 * database. The pool and settings singletons are reset after the variables are written and again
 * before the drop. Variables and singletons belong to the whole process, so the object activated
 * last is the one in force.
 */
#include "support/TestDatabase.h"

#include "db/DatabaseConnectionPool.h"
#include "db/DatabaseSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

// Tests that reach the connection limit on purpose don't sit out the server's default wait.
const char* const connectionWaitSeconds = "0.2";

// The process id keeps test processes running side by side apart, the counter the names within
// one: in process 4321 a first call with "t" gives "t_4321_1". The counter runs on across prefixes
// and threads.
QString uniqueName(const QString& prefix)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(++counter);
}

// The statements of the MySQL schema file: comment lines dropped, split at a ";" that ends a line.
QStringList mySqlSchemaStatements()
{
    // Read once per process. If the lambda throws, the variable stays uninitialized and the next
    // call reads the file again.
    static const QStringList statements = [] {
        QFile file(QString::fromUtf8(TestPaths::sourceDir) + QStringLiteral("/db/schema/mysql.sql"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            throw std::runtime_error("cannot read db/schema/mysql.sql");
        QStringList result;
        QString current;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.trimmed().startsWith(QLatin1String("--")))
                continue;
            current += line + QLatin1Char('\n');
            // A ";" in the middle of a line doesn't split, so two statements on one line would
            // stay one. Text after the last line ending in ";" is dropped.
            if (line.trimmed().endsWith(QLatin1Char(';'))) {
                result << current.trimmed();
                current.clear();
            }
        }
        return result;
    }();
    return statements;
}

}  // namespace

// Needed whenever the variables change, so that the next use doesn't go on with the old values,
// and before a drop, so that the pool's connections to the database are closed.
void resetDatabaseSingletons()
{
    destroyAllSettings();
    DatabaseConnectionPool::instance()->closeAll();
    DatabaseSettings::destroyInstance();
}

// The admin connection's name carries the thread because Qt allows a connection to be used only in
// the thread that opened it. The steps below depend on their order: the schema is loaded over a
// connection to the new database, which must exist by then.
TestDatabase::TestDatabase(SqlDialect dialect, int maxConnections, const TestServices& services, Schema schema)
    : m_dialect(dialect),
      m_services(services),
      m_name(uniqueName(QStringLiteral("t"))),
      m_adminConnection(QStringLiteral("test-admin_%1_%2_%3")
                            .arg(services.port(dialect))
                            .arg(QCoreApplication::applicationPid())
                            .arg(reinterpret_cast<quintptr>(QThread::currentThread()))),
      m_directConnection(uniqueName(QStringLiteral("test-direct")))
{
    // PostgreSQL copies a template that services.sh loaded once; MySQL has no templates.
    QString create = QStringLiteral("CREATE DATABASE %1").arg(m_name);
    if (schema == Schema::Loaded && dialect == SqlDialect::Postgres)
        // A file copy of the small template is faster than logging every block of it.
        create += QStringLiteral(" TEMPLATE %1 STRATEGY FILE_COPY")
                      .arg(services.value(QStringLiteral("PG_SCHEMA_TEMPLATE")));
    const QString failure = execOnAdminConnection(create);
    if (!failure.isEmpty())
        throw std::runtime_error("cannot create test database: " + failure.toStdString());
    if (schema == Schema::Loaded && dialect == SqlDialect::MySql)
        loadMySqlSchema();
    activate(maxConnections);
}

// One connection to the server's own database per server and thread creates and drops every test
// database of the process: a new connection costs the database server more than the statements.
// A test may have restarted the server since: a failed statement is tried once more on a new one.
QString TestDatabase::execOnAdminConnection(const QString& sql) const
{
    QString failure;
    // The first pass opens a connection only if none has this name yet; the second always replaces
    // it. A statement that is wrong in itself therefore runs twice, and the second error is
    // returned. An empty string means success, while a failed connect throws.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0)
            QSqlDatabase::removeDatabase(m_adminConnection);
        if (attempt > 0 || !QSqlDatabase::contains(m_adminConnection))
            connect(m_adminConnection, m_services.database(m_dialect));
        // The query ends with its pass, before removeDatabase: Qt warns and leaves queries
        // unusable if one still refers to the connection being removed.
        QSqlQuery query(QSqlDatabase::database(m_adminConnection, false));
        if (query.exec(sql))
            return {};
        failure = query.lastError().text();
    }
    return failure;
}

void TestDatabase::loadMySqlSchema() const
{
    QSqlQuery query(direct());
    for (const QString& statement : mySqlSchemaStatements()) {
        if (!query.exec(statement))
            throw std::runtime_error("cannot load the schema: " + query.lastError().text().toStdString());
    }
}

TestDatabase::~TestDatabase()
{
    resetDatabaseSingletons();
    // If direct() was never called, this yields an invalid database object, on which close does
    // nothing. No named copy is kept, so that the removal finds the connection unused.
    QSqlDatabase::database(m_directConnection, false).close();
    QSqlDatabase::removeDatabase(m_directConnection);
    // PostgreSQL refuses to drop a database while sessions are connected to it; FORCE ends them
    // first. MySQL drops it regardless.
    const QString force = m_dialect == SqlDialect::Postgres ? QStringLiteral(" WITH (FORCE)") : QString();
    // Its servers may be gone by now (a test of an outage): then the database goes with them.
    QSqlQuery drop(QSqlDatabase::database(m_adminConnection, false));
    // The result is ignored. Going through execOnAdminConnection could throw from connect, and an
    // exception leaving a destructor ends the process.
    drop.exec(QStringLiteral("DROP DATABASE %1%2").arg(m_name, force));
}

// Opened at its first use: many tests never look at rows themselves, and every connection costs the
// database server a process.
QSqlDatabase TestDatabase::direct() const
{
    if (QSqlDatabase::contains(m_directConnection))
        return QSqlDatabase::database(m_directConnection, false);
    return connect(m_directConnection, m_name);
}

QSqlDatabase TestDatabase::connect(const QString& connectionName, const QString& database) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(driverName(m_dialect), connectionName);
    // The numeric address matters for MySQL, whose client library takes "localhost" as the Unix
    // socket and ignores the port.
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(m_services.port(m_dialect));
    db.setUserName(m_services.user(m_dialect));
    db.setPassword(m_services.password(m_dialect));
    db.setDatabaseName(database);
    if (!db.open())
        throw std::runtime_error("cannot connect to the test server: " + db.lastError().text().toStdString());
    if (m_dialect == SqlDialect::MySql)
        QSqlQuery(db).exec(QStringLiteral("SET NAMES utf8mb4"));
    return db;
}

void TestDatabase::activate(int maxConnections) const
{
    qputenv("DB_ADDRESS", "127.0.0.1");
    qputenv("DB_PORT", QByteArray::number(m_services.port(m_dialect)));
    qputenv("DB_NAME", m_name.toUtf8());
    qputenv("DB_USER", m_services.user(m_dialect).toUtf8());
    qputenv("DB_PASSWORD", m_services.password(m_dialect).toUtf8());
    qputenv("DB_DRIVER_NAME", driverName(m_dialect).toUtf8());
    qputenv("DB_MAX_CONNECTION", QByteArray::number(maxConnections));
    qputenv("DB_CONNECTION_WAIT", connectionWaitSeconds);
    // Must follow the variables: singletons built before them would keep the former database.
    resetDatabaseSingletons();
}

// Takes whole seconds and replaces the short wait that activate has set. Only the settings object
// goes, so the pool's open connections stay.
void TestDatabase::setConnectionWait(int seconds) const
{
    qputenv("DB_CONNECTION_WAIT", QByteArray::number(seconds));
    // The pool reads the settings at each request.
    DatabaseSettings::destroyInstance();
}

// A failed statement is recorded as a test failure and doesn't throw: the caller gets an inactive
// query, from which scalar makes an invalid QVariant and rowCount 0.
QSqlQuery TestDatabase::exec(const QString& sql, const QVariantList& bindings) const
{
    QSqlQuery query(direct());
    // PostgreSQL can't prepare DDL: statements without values run directly.
    bool executed = false;
    if (bindings.isEmpty()) {
        executed = query.exec(sql);
    } else {
        // Values are bound by position, so the list must follow the order of the "?" marks.
        query.prepare(sql);
        for (const QVariant& value : bindings)
            query.addBindValue(value);
        executed = query.exec();
    }
    if (!executed)
        ADD_FAILURE() << "statement failed: " << sql.toStdString() << ": " << query.lastError().text().toStdString();
    return query;
}

// The table name becomes part of the SQL text, since identifiers can't be bound as values.
int TestDatabase::rowCount(const QString& table) const
{
    return scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
}

QVariant TestDatabase::scalar(const QString& sql, const QVariantList& bindings) const
{
    QSqlQuery query = exec(sql, bindings);
    // No row gives an invalid QVariant, a NULL in the first column a valid one that is null.
    return query.next() ? query.value(0) : QVariant();
}

QString TestDatabase::runLoadSchema() const
{
    QProcess process;
    // Starts from the current environment, so that the script keeps PATH. The database variables
    // are set again because another TestDatabase may have been activated since.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DB_DRIVER_NAME"), driverName(m_dialect));
    environment.insert(QStringLiteral("DB_ADDRESS"), QStringLiteral("127.0.0.1"));
    environment.insert(QStringLiteral("DB_PORT"), QString::number(m_services.port(m_dialect)));
    environment.insert(QStringLiteral("DB_NAME"), m_name);
    environment.insert(QStringLiteral("DB_USER"), m_services.user(m_dialect));
    environment.insert(QStringLiteral("DB_PASSWORD"), m_services.password(m_dialect));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("bash"),
                  {QString::fromUtf8(TestPaths::sourceDir) + QStringLiteral("/scripts/load-schema.sh")});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

void TestDatabase::insertStudies(int count, const QString& uidPrefix) const
{
    constexpr int rowsPerStatement = 1000;
    // A count of 2500 takes three statements, for rows 1 to 1000, 1001 to 2000 and 2001 to 2500.
    // Each row binds two values, so a statement has at most 2000, well below the 65535 that
    // PostgreSQL's protocol allows.
    for (int first = 1; first <= count; first += rowsPerStatement) {
        QStringList rows;
        QVariantList values;
        for (int n = first; n < first + rowsPerStatement && n <= count; ++n) {
            rows << QStringLiteral("(1, ?, 'BULK', ?, '20240105', '101500', '20240105', '101500')");
            values << uidPrefix << QStringLiteral("%1.%2").arg(uidPrefix).arg(n);
        }
        exec(QStringLiteral("INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, PATIENT_NAME, STUDY_UID, STUDY_DATE, "
                            "STUDY_TIME, STUDY_DATE_CANONICAL, STUDY_TIME_CANONICAL) VALUES ")
                 + rows.join(QLatin1Char(',')),
             values);
    }
    exec(QStringLiteral("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID, SERIES_NUMBER, SERIES_MODALITY) SELECT ID, "
                        "CONCAT(STUDY_UID, '.1'), 1, 'CT' FROM DICOM_STUDIES WHERE PID = ?"),
         {uidPrefix});
}
