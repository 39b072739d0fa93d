#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// The statements prepared on one pooled connection, kept as long as the connection stays open so
// that each is prepared on the server once and then only executed: a new QSqlQuery would prepare
// (and afterwards deallocate) its statement again on every call. Only the holder of the
// connection uses them; the pool drops them before it closes or reopens the connection.
class PreparedStatements {
public:
    // Statements beyond this many push out the one used longest ago (searches build many texts).
    static constexpr int capacity = 64;

    // The query prepared for `sql`, or null when none is kept yet.
    QSqlQuery* find(const QString& sql);
    // Keeps a query already prepared for `sql`.
    QSqlQuery* keep(const QString& sql, const QSqlQuery& query);
    void clear();

private:
    struct Entry {
        QSqlQuery query;
        quint64 lastUse = 0;
    };

    void dropLeastRecentlyUsed();

    QHash<QString, Entry> m_entries;
    quint64 m_uses = 0;
};
