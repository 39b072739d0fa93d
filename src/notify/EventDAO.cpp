#include "notify/EventDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "notify/EventsFilter.h"
#include "settings/EventsSettings.h"

#include <QJsonDocument>

namespace {

const QString eventTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
const QString columns = QStringLiteral("ID, EVENT_TYPE, SUBSCRIBER, CONTEXT, STATUS, EVENT_TIME, DELIVERY_TIME");
const QString idPlaceholder = QStringLiteral(":event_id");

QString statusText(EventStatus status)
{
    return QString::number(int(status));
}

QSharedPointer<EventData> eventReadRecord(const SqlColumns& row)
{
    const QJsonObject context = QJsonDocument::fromJson(row.value("CONTEXT").toByteArray()).object();
    return QSharedPointer<EventData>::create(EventType(quint8(row.number("EVENT_TYPE"))), context,
                                             row.text("SUBSCRIBER"), EventStatus(quint8(row.number("STATUS"))),
                                             row.number("ID"), row.value("EVENT_TIME").toDateTime(),
                                             row.value("DELIVERY_TIME").toDateTime());
}

DAOUtils::RowReader recordsReader(EventRecords& events, const char* failed)
{
    return [&events, failed](SqlConnection& connection) {
        return DAOUtils::readRows(connection, failed,
                                  [&events](const SqlColumns& row) { events.append(eventReadRecord(row)); });
    };
}

// One update of a row's status, by id.
bool setStatus(int id, EventStatus status, const DAOUtils::StatementMessages& messages)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("UPDATE NOTIFICATION_EVENTS SET STATUS = %1 WHERE ID = :event_id").arg(statusText(status)),
        messages, DAOUtils::namedBinder({{idPlaceholder, id}}));
}

const DAOUtils::StatementMessages markMessages{
    "EventDAO: Error of changing the status in the database for the event. Cannot open connection",
    "EventDAO: Error of changing the status in the database for the event. Cannot execute query"};

bool eventIsPostgres()
{
    return DatabaseSettings::instance()->driverName() == QLatin1String("QPSQL");
}

DAOUtils::QueryBinder eventPositionalBinder(const QVariantList& values)
{
    return [values](QSqlQuery& query) {
        for (const QVariant& value : values)
            query.addBindValue(value);
    };
}

// The number of rows that match the filter (PostgreSQL), on the caller's connection.
bool countMatches(SqlConnection& connection, const EventsFilter& filter, int& total)
{
    QVariantList values;
    const QString tail = filter.toSql(DatabaseSettings::instance()->driverName(), values);
    return DAOUtils::runStatementOn(
        &connection, QStringLiteral("SELECT COUNT(*) FROM (SELECT ID FROM NOTIFICATION_EVENTS%1) AS MATCHED").arg(tail),
        {"EventDAO: Error find events. Cannot open connection",
         "EventDAO: Error counting events. Cannot execute query"},
        eventPositionalBinder(values), DAOUtils::firstIntReader(total, 0));
}

}  // namespace

bool EventDAO::insert(const QSharedPointer<EventData>& event, bool readBack, bool currentTime)
{
    const QDateTime time = currentTime ? QDateTime::currentDateTime() : event->eventTime;
    const QHash<QString, QVariant> values{
        {QStringLiteral(":type"), QString::number(qint8(event->type))},
        {QStringLiteral(":address"), event->address},
        {QStringLiteral(":current_context"),
         QString::fromUtf8(QJsonDocument(event->context).toJson(QJsonDocument::Compact))},
        {QStringLiteral(":current_status"), statusText(event->status)},
        {QStringLiteral(":current_time"), time.toString(eventTimeFormat)},
    };
    // PostgreSQL reports the new id through RETURNING; the MySQL driver knows it without.
    const QString returning = readBack && eventIsPostgres() ? QStringLiteral(" RETURNING ID") : QString();
    const DAOUtils::RowReader readId = [&event, readBack](SqlConnection& connection) {
        QSqlQuery& query = connection.query();
        if (readBack)
            event->id = query.next() ? query.value(0).toInt() : query.lastInsertId().toInt();
        return true;
    };
    return DAOUtils::runOwnStatement(
        QStringLiteral("INSERT INTO NOTIFICATION_EVENTS (EVENT_TYPE, SUBSCRIBER, CONTEXT, STATUS, EVENT_TIME) "
                       "VALUES (:type, :address, :current_context, :current_status, :current_time)")
            + returning,
        {"EventDAO: Error during adding event. Cannot open connection",
         "EventDAO: Error during adding event. Cannot execute query"},
        DAOUtils::namedBinder(values), readId);
}

bool EventDAO::markSent(int id, const QDateTime& deliveryTime)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral(
            "UPDATE NOTIFICATION_EVENTS SET STATUS = %1, DELIVERY_TIME = :delivery_time WHERE ID = :event_id")
            .arg(statusText(EventStatus::Sent)),
        markMessages,
        DAOUtils::namedBinder(
            {{idPlaceholder, id}, {QStringLiteral(":delivery_time"), deliveryTime.toString(eventTimeFormat)}}));
}

bool EventDAO::markFailed(int id)
{
    return setStatus(id, EventStatus::Failed, markMessages);
}

bool EventDAO::resetFailed()
{
    return DAOUtils::runOwnStatement(QStringLiteral("UPDATE NOTIFICATION_EVENTS SET STATUS = %1 WHERE STATUS = %2")
                                         .arg(statusText(EventStatus::Pending), statusText(EventStatus::Failed)),
                                     {"EventDAO: Reset failed events error. Cannot open connection",
                                      "EventDAO: Reset failed events error. Cannot execute query"},
                                     DAOUtils::QueryBinder());
}

bool EventDAO::resetOne(int id)
{
    return setStatus(id, EventStatus::Pending,
                     {"EventDAO: Reset failed event error. Cannot open connection",
                      "EventDAO: Reset failed event error. Cannot execute query"});
}

bool EventDAO::remove(int id)
{
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM NOTIFICATION_EVENTS WHERE ID = :event_id"),
        {"EventDAO: Remove event error. Cannot open connection", "EventDAO: Remove event error. Cannot execute query"},
        DAOUtils::namedBinder({{idPlaceholder, id}}));
}

bool EventDAO::removeOutdated()
{
    // Both compare with the database server's clock.
    const QString age = eventIsPostgres()
        ? QStringLiteral("EVENT_TIME <= NOW() - CAST(:event_lifetime AS INTEGER) * INTERVAL '1 HOUR'")
        : QStringLiteral("EVENT_TIME <= DATE_SUB(SYSDATE(), INTERVAL :event_lifetime HOUR)");
    return DAOUtils::runOwnStatement(
        QStringLiteral("DELETE FROM NOTIFICATION_EVENTS WHERE STATUS = %1 AND ").arg(statusText(EventStatus::Sent))
            + age,
        {"EventDAO: Remove outdated events error. Cannot open connection",
         "EventDAO: Remove outdated events error. Cannot execute query"},
        DAOUtils::namedBinder({{QStringLiteral(":event_lifetime"), EventsSettings::instance()->eventLifetime()}}));
}

bool EventDAO::find(EventRecords& events, const EventsFilter& filter, int* total, int limit, int offset)
{
    const bool postgres = eventIsPostgres();
    QVariantList values;
    QString tail = filter.toSql(DatabaseSettings::instance()->driverName(), values);
    if (limit >= 0) {
        tail += QStringLiteral(" LIMIT ?");
        values << limit;
    }
    if (offset >= 0) {
        tail += QStringLiteral(" OFFSET ?");
        values << offset;
    }
    const QString calcRows = total && !postgres ? QStringLiteral("SQL_CALC_FOUND_ROWS ") : QString();
    const QString windowTotal = total && postgres ? QStringLiteral(", COUNT(*) OVER() AS TOTAL_COUNT") : QString();
    const QString sql
        = QStringLiteral("SELECT %1%2%3 FROM NOTIFICATION_EVENTS").arg(calcRows, columns, windowTotal) + tail;
    const char* failed = "EventDAO: Error find events. Cannot execute query";
    const DAOUtils::RowReader readRows = [&](SqlConnection& connection) {
        const bool read = DAOUtils::readRows(connection, failed, [&](const SqlColumns& row) {
            events.append(eventReadRecord(row));
            if (total && postgres)
                *total = row.number("TOTAL_COUNT");
        });
        logTrace(LogModuleTag::Storage) << "EventDAO: Events were selected. Count: " << events.size();
        if (!read || !total)
            return read;
        if (!postgres)
            return DAOUtils::selectFoundRows(&connection, *total);
        // The window total travels with the rows: a page past the end counts the matches apart, so
        // that both dialects report the same total.
        return !events.isEmpty() || offset <= 0 || countMatches(connection, filter, *total);
    };
    return DAOUtils::runOwnStatement(
        sql, {"EventDAO: Error find events. Cannot open connection", failed, "EventDAO: Searching events time: "},
        eventPositionalBinder(values), readRows);
}

bool EventDAO::selectPending(EventRecords& events)
{
    const char* failed = "EventDAO: Error getting list of pending events. Cannot execute query";
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT %1 FROM NOTIFICATION_EVENTS WHERE STATUS = %2 ORDER BY EVENT_TIME DESC")
            .arg(columns, statusText(EventStatus::Pending)),
        {"EventDAO: Error getting list of pending events. Cannot open connection", failed}, DAOUtils::QueryBinder(),
        recordsReader(events, failed));
}

bool EventDAO::selectOne(int id, QSharedPointer<EventData>& event)
{
    const char* failed = "EventDAO: Get one event error. Cannot execute query";
    EventRecords rows;
    event.reset();
    const bool read = DAOUtils::runOwnStatement(
        QStringLiteral("SELECT %1 FROM NOTIFICATION_EVENTS WHERE ID = :event_id").arg(columns),
        {"EventDAO: Get one event error. Cannot open connection", failed}, DAOUtils::namedBinder({{idPlaceholder, id}}),
        recordsReader(rows, failed));
    if (read && !rows.isEmpty())
        event = rows.first();
    return read;
}
