/*
 * Reads and writes the NOTIFICATION_EVENTS table in the PostgreSQL and MySQL dialects. Each method
 * builds its SQL, names the attempted action for SqlStatement and passes a failure on to the
 * caller. Rows become records through eventReadRecord(), which relies on the column list in
 * eventColumns. A row starts with the status of its event; markSent() and markFailed() record the
 * outcome, the reset methods make it pending again for selectPending(), and removeOutdated()
 * deletes old sent rows. The methods open no transaction themselves, so grouping several calls is
 * up to the caller.
 */
#include "notify/EventDAO.h"

#include "core/logging/LogStream.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "notify/EventsFilter.h"
#include "settings/EventsSettings.h"

#include <QElapsedTimer>
#include <QJsonDocument>

namespace {

const QString eventTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");
// Every column that eventReadRecord() reads by name must stand in this list.
const QString eventColumns = QStringLiteral("ID, EVENT_TYPE, SUBSCRIBER, CONTEXT, STATUS, EVENT_TIME, DELIVERY_TIME");
const QString eventIdPlaceholder = QStringLiteral(":event_id");

// Gives the number of the status, so it can be put straight into the SQL text without quotes.
QString eventStatusText(EventStatus status)
{
    return QString::number(int(status));
}

QSharedPointer<EventData> eventReadRecord(const SqlColumns& row)
{
    // Context that is not a JSON object, or not valid JSON, is read as an empty object.
    const QJsonObject context = QJsonDocument::fromJson(row.value("CONTEXT").toByteArray()).object();
    return QSharedPointer<EventData>::create(EventType(quint8(row.number("EVENT_TYPE"))), context,
                                             row.text("SUBSCRIBER"), EventStatus(quint8(row.number("STATUS"))),
                                             row.number("ID"), row.value("EVENT_TIME").toDateTime(),
                                             row.value("DELIVERY_TIME").toDateTime());
}

bool eventIsPostgres()
{
    // The callers treat every other driver as MySQL.
    return DatabaseSettings::instance()->driverName() == QLatin1String("QPSQL");
}

// The rows of a select of the event columns.
DbResult<EventRecords> selectEventRows(SqlConnection& connection, const QString& sql, const SqlStatement::Binder& bind,
                                       const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, bind, attempted);
    if (!run)
        return run.passOn<EventRecords>();
    EventRecords events;
    // The first star unwraps the result, the second follows the query pointer. An error in the
    // middle of reading discards the rows gathered so far instead of returning a partial list.
    const DbStatus read = SqlStatement::readRows(
        connection, **run, [&events](const SqlColumns& row) { events.append(eventReadRecord(row)); }, attempted);
    if (!read)
        return read.passOn<EventRecords>();
    return events;
}

// One update of a row's status, by id.
DbStatus setEventStatus(SqlConnection& connection, int id, EventStatus status, const QString& attempted)
{
    // DELIVERY_TIME is left as it is, so a sent event that is reset keeps its old time until it is
    // sent again.
    return SqlStatement::execute(
        connection,
        QStringLiteral("UPDATE NOTIFICATION_EVENTS SET STATUS = %1 WHERE ID = :event_id").arg(eventStatusText(status)),
        SqlStatement::named({{eventIdPlaceholder, id}}), attempted);
}

// The first column of the first row of a counting statement.
DbResult<int> eventCount(SqlConnection& connection, const QString& sql, const QVector<QVariant>& values,
                         const QString& attempted)
{
    const DbResult<QSqlQuery*> run = SqlStatement::run(connection, sql, SqlStatement::positional(values), attempted);
    if (!run)
        return run.passOn<int>();
    QSqlQuery& query = **run;
    return query.next() ? query.value(0).toInt() : 0;
}

// The number of rows that match the filter.
DbResult<int> countEventMatches(SqlConnection& connection, const EventsFilter& filter)
{
    QVariantList values;
    // The values are bound by position, so they must be passed on in the order toSql() filled them
    // in.
    const QString tail = filter.toSql(DatabaseSettings::instance()->driverName(), values);
    return eventCount(
        connection, QStringLiteral("SELECT COUNT(*) FROM (SELECT ID FROM NOTIFICATION_EVENTS%1) AS MATCHED").arg(tail),
        values.toVector(), QStringLiteral("counting events"));
}

}  // namespace

DbResult<int> EventDAO::insert(SqlConnection& connection, const EventData& event, bool currentTime)
{
    const QDateTime time = currentTime ? QDateTime::currentDateTime() : event.eventTime;
    // PostgreSQL reports the new id through RETURNING; the MySQL driver knows it without.
    const QString returning = eventIsPostgres() ? QStringLiteral(" RETURNING ID") : QString();
    const QString attempted = QStringLiteral("adding an event for %1").arg(event.address);
    // DELIVERY_TIME is not written, so the column takes its default even if the record holds a
    // time.
    const DbResult<QSqlQuery*> run = SqlStatement::run(
        connection,
        QStringLiteral("INSERT INTO NOTIFICATION_EVENTS (EVENT_TYPE, SUBSCRIBER, CONTEXT, STATUS, EVENT_TIME) "
                       "VALUES (:type, :address, :current_context, :current_status, :current_time)")
            + returning,
        SqlStatement::named({
            {QStringLiteral(":type"), QString::number(qint8(event.type))},
            {QStringLiteral(":address"), event.address},
            {QStringLiteral(":current_context"),
             QString::fromUtf8(QJsonDocument(event.context).toJson(QJsonDocument::Compact))},
            {QStringLiteral(":current_status"), eventStatusText(event.status)},
            {QStringLiteral(":current_time"), time.toString(eventTimeFormat)},
        }),
        attempted);
    if (!run)
        return run.passOn<int>();
    QSqlQuery& query = **run;
    // With RETURNING the insert yields one row holding the id; without it there is no row, and the
    // id comes from insertedId().
    if (query.next())
        return query.value(0).toInt();
    const DbResult<qint64> id = SqlStatement::insertedId(query, attempted);
    return id ? DbResult<int>(int(*id)) : id.passOn<int>();
}

DbStatus EventDAO::markSent(SqlConnection& connection, int id, const QDateTime& deliveryTime)
{
    return SqlStatement::execute(
        connection,
        QStringLiteral(
            "UPDATE NOTIFICATION_EVENTS SET STATUS = %1, DELIVERY_TIME = :delivery_time WHERE ID = :event_id")
            .arg(eventStatusText(EventStatus::Sent)),
        SqlStatement::named(
            {{eventIdPlaceholder, id}, {QStringLiteral(":delivery_time"), deliveryTime.toString(eventTimeFormat)}}),
        QStringLiteral("marking event %1 sent").arg(id));
}

DbStatus EventDAO::markFailed(SqlConnection& connection, int id)
{
    return setEventStatus(connection, id, EventStatus::Failed, QStringLiteral("marking event %1 failed").arg(id));
}

DbStatus EventDAO::resetFailed(SqlConnection& connection)
{
    // The first number is the new status, the second the one looked for: failed rows become
    // pending, and sent ones stay untouched.
    return SqlStatement::execute(connection,
                                 QStringLiteral("UPDATE NOTIFICATION_EVENTS SET STATUS = %1 WHERE STATUS = %2")
                                     .arg(eventStatusText(EventStatus::Pending), eventStatusText(EventStatus::Failed)),
                                 {}, QStringLiteral("resetting the failed events"));
}

DbStatus EventDAO::resetOne(SqlConnection& connection, int id)
{
    return setEventStatus(connection, id, EventStatus::Pending, QStringLiteral("resetting event %1").arg(id));
}

DbStatus EventDAO::remove(SqlConnection& connection, int id)
{
    return SqlStatement::execute(connection, QStringLiteral("DELETE FROM NOTIFICATION_EVENTS WHERE ID = :event_id"),
                                 SqlStatement::named({{eventIdPlaceholder, id}}),
                                 QStringLiteral("removing event %1").arg(id));
}

DbStatus EventDAO::removeOutdated(SqlConnection& connection)
{
    // Both compare with the database server's clock.
    const QString age = eventIsPostgres()
        ? QStringLiteral("EVENT_TIME <= NOW() - CAST(:event_lifetime AS INTEGER) * INTERVAL '1 HOUR'")
        : QStringLiteral("EVENT_TIME <= DATE_SUB(SYSDATE(), INTERVAL :event_lifetime HOUR)");
    // Only sent events are deleted; pending and failed ones stay however old. With a lifetime of
    // 24, a sent row goes once its EVENT_TIME, not its delivery time, lies 24 hours or more back.
    return SqlStatement::execute(
        connection,
        QStringLiteral("DELETE FROM NOTIFICATION_EVENTS WHERE STATUS = %1 AND ").arg(eventStatusText(EventStatus::Sent))
            + age,
        SqlStatement::named({{QStringLiteral(":event_lifetime"), EventsSettings::instance()->eventLifetime()}}),
        QStringLiteral("removing the outdated events"));
}

DbResult<EventDAO::Page> EventDAO::find(SqlConnection& connection, const EventsFilter& filter, int limit, int offset)
{
    QElapsedTimer timer;
    timer.start();
    const bool postgres = eventIsPostgres();
    QVariantList values;
    QString tail = filter.toSql(DatabaseSettings::instance()->driverName(), values);
    // A negative limit or offset means none. The values join behind those of the filter because
    // binding is by position: limit 20 and offset 40 add " LIMIT ? OFFSET ?" with 20, then 40.
    if (limit >= 0) {
        tail += QStringLiteral(" LIMIT ?");
        values << limit;
    }
    if (offset >= 0) {
        tail += QStringLiteral(" OFFSET ?");
        values << offset;
    }
    // Both dialects count all matches in the same select, regardless of the limit: MySQL remembers
    // the count for FOUND_ROWS(), PostgreSQL repeats it in each row.
    const QString calcRows = postgres ? QString() : QStringLiteral("SQL_CALC_FOUND_ROWS ");
    const QString windowTotal = postgres ? QStringLiteral(", COUNT(*) OVER() AS TOTAL_COUNT") : QString();
    // The tail is added after the placeholders are filled, so a percent sign in it is not taken
    // for one.
    const QString sql
        = QStringLiteral("SELECT %1%2%3 FROM NOTIFICATION_EVENTS").arg(calcRows, eventColumns, windowTotal) + tail;
    const QString attempted = QStringLiteral("finding events");
    const DbResult<QSqlQuery*> run
        = SqlStatement::run(connection, sql, SqlStatement::positional(values.toVector()), attempted);
    if (!run)
        return run.passOn<Page>();
    Page page;
    const DbStatus read = SqlStatement::readRows(
        connection, **run,
        [&page, postgres](const SqlColumns& row) {
            page.events.append(eventReadRecord(row));
            if (postgres)
                page.total = row.number("TOTAL_COUNT");
        },
        attempted);
    if (!read)
        return read.passOn<Page>();
    logTrace(LogModuleTag::Storage) << "EventDAO: Events were selected. Count: " << page.events.size()
                                    << ", time: " << timer.elapsed() << " ms";
    // The window total travels with the rows: a page past the end counts the matches apart, so
    // that both dialects report the same total.
    if (postgres && (!page.events.isEmpty() || offset <= 0))
        return page;
    // For 45 matches and offset 60 PostgreSQL returns no row and so no total, and the count runs
    // again with the filter alone, giving 45. FOUND_ROWS() refers to the last such select of this
    // session, so it must run on the same connection with no other statement in between.
    const DbResult<int> total = postgres
        ? countEventMatches(connection, filter)
        : eventCount(connection, QStringLiteral("SELECT FOUND_ROWS()"), {}, QStringLiteral("counting events"));
    if (!total)
        return total.passOn<Page>();
    page.total = *total;
    return page;
}

DbResult<EventRecords> EventDAO::selectPending(SqlConnection& connection)
{
    // The oldest event comes first; the id decides between equal times, so their order is the same
    // on each call.
    return selectEventRows(
        connection,
        QStringLiteral("SELECT %1 FROM NOTIFICATION_EVENTS WHERE STATUS = %2 ORDER BY EVENT_TIME, ID")
            .arg(eventColumns, eventStatusText(EventStatus::Pending)),
        {}, QStringLiteral("selecting the pending events"));
}

DbResult<QSharedPointer<EventData>> EventDAO::selectOne(SqlConnection& connection, int id)
{
    const DbResult<EventRecords> rows = selectEventRows(
        connection, QStringLiteral("SELECT %1 FROM NOTIFICATION_EVENTS WHERE ID = :event_id").arg(eventColumns),
        SqlStatement::named({{eventIdPlaceholder, id}}), QStringLiteral("selecting event %1").arg(id));
    if (!rows)
        return rows.passOn<QSharedPointer<EventData>>();
    // A missing row is told apart from a failed query, which was passed on above.
    if (rows->isEmpty())
        return DbResult<QSharedPointer<EventData>>::notFound();
    return rows->first();
}
