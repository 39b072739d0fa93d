#pragma once

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

// The columns of a query's result, read by name for every row. The query's own look-up by name
// copies the whole record on each call; this looks names up in one copy taken once the statement
// has run, so make it after the execution and keep it for all the rows.
class SqlColumns {
public:
    explicit SqlColumns(const QSqlQuery& query) : m_query(query), m_record(query.record()) { }

    // The current row's value; invalid for a column the result does not have.
    QVariant value(const char* column) const { return m_query.value(m_record.indexOf(QLatin1String(column))); }
    // The position of a column in the result, -1 when it does not have it: for readers that look
    // the names up once and read every row by position.
    int indexOf(const QString& column) const { return m_record.indexOf(column); }
    QVariant at(int index) const { return m_query.value(index); }
    bool isNullAt(int index) const { return m_query.isNull(index); }
    QString text(const char* column) const { return value(column).toString(); }
    int number(const char* column) const { return value(column).toInt(); }
    bool isNull(const char* column) const { return value(column).isNull(); }

private:
    const QSqlQuery& m_query;
    const QSqlRecord m_record;
};
