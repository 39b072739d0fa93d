#pragma once

#include "core/logging/LogStream.h"
#include "db/IDBIterator.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <memory>
#include <optional>

// The walk shared by the row iterators: one connection of the iterator's own from search to the
// end, rows read forward one at a time. Subclasses give the statement and turn a row into a record.
template <typename T>
class SqlRowIterator : public IDBIterator<T> {
public:
    ~SqlRowIterator() override { logDebug(LogModuleTag::Storage) << m_name << ": disconnecting from database"; }

    bool first() override
    {
        m_started = true;
        if (!m_rows)
            return false;
        const bool found = m_rows->first();
        if (!found)
            m_atEnd = true;
        return found;
    }

    std::unique_ptr<T> next() override
    {
        if (!hasRow())
            return nullptr;
        QSqlQuery& query = *m_rows;
        std::unique_ptr<T> record = readRow(*m_columns);
        if (!query.next()) {
            m_atEnd = true;
            // Rows arrive while the walk goes on, so a lost server shows here.
            if (query.lastError().isValid()) {
                m_connection->noteStatementError(query.lastError());
                m_status = DbError(query.lastError(), m_attempted);
            }
        }
        return record;
    }

    const DbStatus& status() const override { return m_status; }

    bool hasRow() const override { return m_rows && m_started && !m_atEnd && m_rows->isValid(); }

protected:
    // `attempted` names the search in its failure.
    SqlRowIterator(const char* name, QString attempted) : m_name(name), m_attempted(std::move(attempted)) { }

    // The current row as a new record. `row` is the same for every row of the walk.
    virtual std::unique_ptr<T> readRow(const SqlColumns& row) = 0;

    // Takes the connection and runs the statement on it, timed: the TRACE line `timing` +
    // milliseconds on success.
    DbStatus run(const QString& sql, const SqlStatement::Binder& bind, const char* timing)
    {
        m_connection.emplace(ConnectionUse::Streaming);
        QElapsedTimer timer;
        timer.start();
        const DbResult<QSqlQuery*> executed = SqlStatement::run(*m_connection, sql, bind, m_attempted);
        if (!executed) {
            m_status = executed.passOn<void>();
            return m_status;
        }
        logTrace(LogModuleTag::Storage) << m_name << ": " << timing << timer.elapsed() << " msec";
        m_rows = *executed;
        m_columns.emplace(*m_rows);
        return m_status;
    }

    // The same with the texts bound in order.
    DbStatus runWithTexts(const QString& sql, const QStringList& texts, const char* timing)
    {
        return run(sql, SqlStatement::positional(QVector<QVariant>(texts.cbegin(), texts.cend())), timing);
    }

private:
    const char* m_name;
    QString m_attempted;
    bool m_atEnd = false;
    bool m_started = false;
    DbStatus m_status;
    std::optional<SqlConnection> m_connection;
    // The executed statement on the connection; null before a search that ran.
    QSqlQuery* m_rows = nullptr;
    std::optional<SqlColumns> m_columns;
};
