/*
 * Checks each criterion as it is added and later renders the accepted ones as SQL text with bound
 * values. The rendering converts and looks up values without checking them again, so it relies on
 * addCriterion. The schemes must be set before a subscriber is added, because the check happens at
 * that moment.
 */
#include "notify/EventsFilter.h"

#include "notify/EventStatus.h"
#include "notify/EventType.h"
#include "notify/SenderRegistry.h"

#include <QDate>
#include <QRegularExpression>

namespace {

// A column name cannot be a bound value, so the text for ORDER BY comes from this table and not
// from the client. The keys are case-sensitive, unlike the texts of types and statuses.
const QMap<QString, QString> sortColumns{
    {QStringLiteral("event-type"), QStringLiteral("EVENT_TYPE")},
    {QStringLiteral("subscriber"), QStringLiteral("SUBSCRIBER")},
    {QStringLiteral("status"), QStringLiteral("STATUS")},
    {QStringLiteral("date"), QStringLiteral("EVENT_TIME")},
};

bool eventsFilterMatchesWhole(const QString& pattern, const QString& value)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(value).hasMatch();
}

// Eight digits that name a day of the calendar: a month 13 never reaches the database, whose
// dialects would each fail on it in their own way.
bool isCalendarDate(const QString& value)
{
    // "20240230" has eight digits but is refused, since February has no day 30.
    return eventsFilterMatchesWhole(QStringLiteral("[0-9]{8}"), value)
        && QDate::fromString(value, QStringLiteral("yyyyMMdd")).isValid();
}

}  // namespace

bool EventsFilter::accepts(Criterion criterion, const QString& value) const
{
    switch (criterion) {
    case SortBy:
        return sortColumns.contains(value);
    case Type:
        return eventTypeFromString(value) != EventType::None;
    case Status:
        return eventStatusFromString(value) != EventStatus::Unknown;
    case Subscriber:
        return hasSubscriberForm(value, schemes);
    case Date:
    case DateAfter:
    case DateBefore:
        return isCalendarDate(value);
    }
    return false;
}

bool EventsFilter::addCriterion(Criterion criterion, const QString& value)
{
    // An earlier value of the criterion stays; an empty one does not clear it.
    if (value.isEmpty())
        return true;
    if (!accepts(criterion, value))
        return false;
    m_criteria.insert(criterion, value);
    return true;
}

QString EventsFilter::toSql(const QString& driverName, QVariantList& bindValues) const
{
    const QString dateFunction = driverName == QLatin1String("QPSQL") ? QStringLiteral("TO_DATE(?, 'YYYYMMDD')")
                                                                      : QStringLiteral("STR_TO_DATE(?, '%Y%m%d')");
    QStringList conditions;
    // Each condition and its value are appended in the same step, which keeps the "?" marks and
    // the bound values aligned. With QPSQL, Type "test" and DateAfter "20240105" give " WHERE
    // EVENT_TYPE = ? AND DATE(EVENT_TIME) >= TO_DATE(?, 'YYYYMMDD')" with 0 and "20240105".
    for (auto it = m_criteria.constBegin(); it != m_criteria.constEnd(); ++it) {
        switch (it.key()) {
        case SortBy:
            break;
        case Type:
            conditions << QStringLiteral("EVENT_TYPE = ?");
            bindValues << int(eventTypeFromString(it.value()));
            break;
        case Status:
            conditions << QStringLiteral("STATUS = ?");
            bindValues << int(eventStatusFromString(it.value()));
            break;
        case Subscriber:
            conditions << QStringLiteral("SUBSCRIBER = ?");
            bindValues << it.value();
            break;
        case Date:
        case DateAfter:
        case DateBefore: {
            static const QMap<Criterion, QString> comparisons{
                {Date, QStringLiteral("=")}, {DateAfter, QStringLiteral(">=")}, {DateBefore, QStringLiteral("<=")}};
            // DATE() drops the time of day, so DateBefore includes the whole of the day named.
            conditions << QStringLiteral("DATE(EVENT_TIME) %1 %2").arg(comparisons.value(it.key()), dateFunction);
            bindValues << it.value();
            break;
        }
        }
    }
    QString sql
        = conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (m_criteria.contains(SortBy))
        sql += QStringLiteral(" ORDER BY ") + sortColumns.value(m_criteria.value(SortBy))
            + (ascending ? QString() : QStringLiteral(" DESC"));
    return sql;
}
