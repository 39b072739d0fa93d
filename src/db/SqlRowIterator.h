#pragma once

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/IDBIterator.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <functional>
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
        if (!m_searched)
            return false;
        const bool found = m_connection->query().first();
        if (!found)
            m_atEnd = true;
        return found;
    }

    std::unique_ptr<T> next() override
    {
        if (!hasRow())
            return nullptr;
        QSqlQuery& query = m_connection->query();
        std::unique_ptr<T> record = readRow(*m_columns);
        if (!query.next()) {
            m_atEnd = true;
            // Rows arrive while the walk goes on, so a lost server shows here.
            if (query.lastError().isValid()) {
                logError(LogModuleTag::Storage) << m_name << ": reading rows failed: " << query.lastError().text();
                m_connection->noteStatementError(query.lastError());
                m_failed = true;
            }
        }
        return record;
    }

    bool failed() const override { return m_failed; }

    bool hasRow() const override { return m_searched && m_started && !m_atEnd && m_connection->query().isValid(); }

protected:
    explicit SqlRowIterator(const char* name) : m_name(name) { }

    // The current row as a new record. `row` is the same for every row of the walk.
    virtual std::unique_ptr<T> readRow(const SqlColumns& row) = 0;

    // Takes the connection; false (after the given ERROR line) when it is not open.
    bool connect(const char* noConnection)
    {
        m_connection = std::make_unique<SqlConnection>(ConnectionUse::Streaming);
        if (m_connection->isOpen())
            return true;
        logError(LogModuleTag::Storage) << noConnection;
        m_failed = true;
        return false;
    }

    // Executes the prepared statement, timed; the TRACE line `timing` + milliseconds on success.
    bool execute(const char* timing, const std::function<void()>& onFailure)
    {
        QSqlQuery& query = m_connection->query();
        QElapsedTimer timer;
        timer.start();
        if (!query.exec()) {
            logError(LogModuleTag::Storage) << m_name << ": executing query failed: " << query.lastError().text();
            m_connection->noteStatementError(query.lastError());
            if (onFailure)
                onFailure();
            m_failed = true;
            return false;
        }
        logTrace(LogModuleTag::Storage) << m_name << ": " << timing << timer.elapsed() << " msec";
        m_columns.emplace(query);
        m_searched = true;
        return true;
    }

    // Prepares the statement, binds the texts in order and executes it; a statement that does not
    // prepare fails the search (after an ERROR line with the statement).
    bool executeWithTexts(const QString& statement, const QStringList& texts, const char* timing)
    {
        if (!prepare(statement)) {
            logError(LogModuleTag::Storage)
                << m_name << ": Cannot prepare query " << statement << " error: " << query().lastError().text();
            m_failed = true;
            return false;
        }
        DAOUtils::bindTexts(query(), texts);
        return execute(timing, {});
    }

    bool prepare(const QString& statement) { return m_connection->prepare(m_connection->query(), statement); }
    QSqlQuery& query() { return m_connection->query(); }

private:
    const char* m_name;
    bool m_searched = false;
    bool m_atEnd = false;
    bool m_started = false;
    bool m_failed = false;
    std::unique_ptr<SqlConnection> m_connection;
    std::optional<SqlColumns> m_columns;
};
