/*
 * Checks how filter criteria become SQL and which stored events the resulting queries find. The
 * first two tests use the filter alone: criteria go in through addCriterion(), then toSql() gets a
 * driver name and returns the text while filling a list of values to bind. The last test stores
 * four events through storeEvent() and reads them back with EventDAO::find(), so a real server of
 * either dialect runs the conditions, the sorting and the paging.
 */
#include "EventRows.h"

#include "db/SqlConnection.h"
#include "notify/EventDAO.h"
#include "notify/EventsFilter.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

// One row of the table below: the criteria in the order they are added, the Qt driver name, and
// the SQL and values expected for them. Values are bound by position, so there must be as many of
// them, in the same order, as there are ? marks in sql.
struct FilterCase {
    QVector<std::pair<EventsFilter::Criterion, QString>> criteria;
    QString driver;
    QString sql;
    QVariantList values;
};

}  // namespace

TEST(EventsFilterSql, CriteriaBecomeConditionsAndBoundValues)
{
    // The driver name matters for the date conditions, where one server parses the text with
    // TO_DATE and the other with STR_TO_DATE.
    const QString pg = QStringLiteral("QPSQL");
    const QString my = QStringLiteral("QMYSQL");
    // Types and statuses are bound as their stored codes: "TEST" becomes 0 and "sent" becomes 1.
    // The order of the conditions is the filter's own, not that of the calls: DateBefore is added
    // ahead of DateAfter, yet the >= condition and its value 20240101 come first, and a SortBy
    // added first still ends up behind the WHERE.
    const FilterCase cases[] = {
        {{}, pg, QString(), {}},
        {{{EventsFilter::Type, QStringLiteral("TEST")}, {EventsFilter::Status, QStringLiteral("sent")}},
         my,
         QStringLiteral(" WHERE EVENT_TYPE = ? AND STATUS = ?"),
         {0, 1}},
        {{{EventsFilter::Status, QStringLiteral("failed")}}, pg, QStringLiteral(" WHERE STATUS = ?"), {2}},
        {{{EventsFilter::Date, QStringLiteral("20240131")}},
         pg,
         QStringLiteral(" WHERE DATE(EVENT_TIME) = TO_DATE(?, 'YYYYMMDD')"),
         {QStringLiteral("20240131")}},
        {{{EventsFilter::Date, QStringLiteral("20240131")}},
         my,
         QStringLiteral(" WHERE DATE(EVENT_TIME) = STR_TO_DATE(?, '%Y%m%d')"),
         {QStringLiteral("20240131")}},
        {{{EventsFilter::DateBefore, QStringLiteral("20240131")},
          {EventsFilter::DateAfter, QStringLiteral("20240101")}},
         pg,
         QStringLiteral(
             " WHERE DATE(EVENT_TIME) >= TO_DATE(?, 'YYYYMMDD') AND DATE(EVENT_TIME) <= TO_DATE(?, 'YYYYMMDD')"),
         {QStringLiteral("20240101"), QStringLiteral("20240131")}},
        {{{EventsFilter::SortBy, QStringLiteral("subscriber")},
          {EventsFilter::Subscriber, QStringLiteral("email://a@b")}},
         pg,
         QStringLiteral(" WHERE SUBSCRIBER = ? ORDER BY SUBSCRIBER"),
         {QStringLiteral("email://a@b")}},
    };
    for (const FilterCase& filterCase : cases) {
        // A new filter for each case, because criteria add up in the one they are given to.
        EventsFilter filter;
        for (const auto& [criterion, value] : filterCase.criteria)
            ASSERT_TRUE(filter.addCriterion(criterion, value)) << value.toStdString();
        QVariantList values;
        // Has to run before values is compared, since this call fills the list.
        EXPECT_EQ(filter.toSql(filterCase.driver, values), filterCase.sql);
        EXPECT_EQ(values, filterCase.values) << filterCase.sql.toStdString();
    }
}

TEST(EventsFilterSql, RefusedValuesLeaveTheFilterAsItWas)
{
    EventsFilter filter;
    filter.schemes = QStringList{QStringLiteral("amqp"), QStringLiteral("email")};
    // The dates fail for separators, for seven digits instead of eight, for a month 13, for a
    // February 30 and for full-width digits, which QChar::isDigit() would accept. "Date" is
    // refused although "date" is a sort name, so sort names are case-sensitive while type texts
    // aren't. "sent" is a status, not a type.
    const std::pair<EventsFilter::Criterion, QString> refused[] = {
        {EventsFilter::Date, QStringLiteral("2024-01-31")},
        {EventsFilter::Date, QStringLiteral("2024013")},
        // Eight digits that name no day: refused here, before either database fails on them.
        {EventsFilter::Date, QStringLiteral("20241301")},
        {EventsFilter::DateAfter, QStringLiteral("20240230")},
        {EventsFilter::DateBefore, QStringLiteral("２０２４０１３１")},
        {EventsFilter::SortBy, QStringLiteral("Date")},
        {EventsFilter::Type, QStringLiteral("sent")},
        {EventsFilter::Status, QStringLiteral("done")},
        {EventsFilter::Subscriber, QStringLiteral("ftp://x")},
        {EventsFilter::Subscriber, QStringLiteral("email:x")},
        {EventsFilter::Subscriber, QStringLiteral("email://")},
        {EventsFilter::Subscriber, QStringLiteral("xemail://a")},
    };
    // Set before the refusals, so that a refused value which still changed the filter would show
    // in the SQL below.
    ASSERT_TRUE(filter.addCriterion(EventsFilter::Type, QStringLiteral("test")));
    for (const auto& [criterion, value] : refused)
        EXPECT_FALSE(filter.addCriterion(criterion, value)) << value.toStdString();
    // An empty value is accepted but changes nothing: the type set above is still a condition in
    // the SQL below.
    EXPECT_TRUE(filter.addCriterion(EventsFilter::Type, QString()));
    EXPECT_TRUE(filter.addCriterion(EventsFilter::Subscriber, QStringLiteral("amqp://orders")));
    QVariantList values;
    EXPECT_EQ(filter.toSql(QStringLiteral("QPSQL"), values),
              QStringLiteral(" WHERE EVENT_TYPE = ? AND SUBSCRIBER = ?"));
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(values, (QVariantList{0, QStringLiteral("amqp://orders")}));

    EventsFilter anyScheme;
    EXPECT_TRUE(anyScheme.addCriterion(EventsFilter::Subscriber, QStringLiteral("ftp://x")));
    // The direction is a field of its own beside the sort criterion; false puts DESC after the
    // column.
    anyScheme.ascending = false;
    EXPECT_TRUE(anyScheme.addCriterion(EventsFilter::SortBy, QStringLiteral("date")));
    // The list still holds the two values of the first filter.
    values.clear();
    EXPECT_EQ(anyScheme.toSql(QStringLiteral("QMYSQL"), values),
              QStringLiteral(" WHERE SUBSCRIBER = ? ORDER BY EVENT_TIME DESC"));
}

// The same rows and criteria on both servers must give the same pages.
class EventsFilterQueryTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(EventsFilterQueryTest, BothServersFindTheSameRows)
{
    TestDatabase db(GetParam());
    // Two times sit at the edge of a day: 23:59:59.500 still belongs to January 31 and
    // 00:00:00.000 already to February 1, so DateBefore 20240131 must find the first and leave out
    // the second. The oldest event is stored last, so that sorting by date differs from the order
    // of insertion.
    const StoredEvent rows[] = {
        {EventType::NewStudyReceived, "email://a@x.org", EventStatus::Pending, "2024-01-05 10:00:00.000"},
        {EventType::RunningOutFreeSpace, "email://b@x.org", EventStatus::Sent, "2024-01-31 23:59:59.500"},
        {EventType::RunningOutFreeSpace, "amqp://orders", EventStatus::Failed, "2024-02-01 00:00:00.000"},
        {EventType::TestEmail, "email://a@x.org", EventStatus::Sent, "2023-12-31 12:00:00.000"},
    };
    for (const StoredEvent& row : rows)
        EXPECT_GT(storeEvent(row), 0);
    // The last case shows that event types sort by stored code, not by text: in descending order
    // new-study-received comes before test, whose code is 0, while by text test would come first.
    const struct {
        QVector<std::pair<EventsFilter::Criterion, QString>> criteria;
        bool ascending;
        QStringList expected;  // subscriber and type text of each row, in order
    } cases[] = {
        {{{EventsFilter::SortBy, QStringLiteral("date")}},
         true,
         {QStringLiteral("email://a@x.org test"), QStringLiteral("email://a@x.org new-study-received"),
          QStringLiteral("email://b@x.org running-out-free-space"),
          QStringLiteral("amqp://orders running-out-free-space")}},
        {{{EventsFilter::DateAfter, QStringLiteral("20240105")},
          {EventsFilter::DateBefore, QStringLiteral("20240131")},
          {EventsFilter::SortBy, QStringLiteral("date")}},
         false,
         {QStringLiteral("email://b@x.org running-out-free-space"),
          QStringLiteral("email://a@x.org new-study-received")}},
        {{{EventsFilter::Date, QStringLiteral("20240201")}},
         true,
         {QStringLiteral("amqp://orders running-out-free-space")}},
        {{{EventsFilter::Type, QStringLiteral("running-out-free-space")},
          {EventsFilter::Status, QStringLiteral("SENT")}},
         true,
         {QStringLiteral("email://b@x.org running-out-free-space")}},
        {{{EventsFilter::Subscriber, QStringLiteral("email://a@x.org")},
          {EventsFilter::SortBy, QStringLiteral("event-type")}},
         false,
         {QStringLiteral("email://a@x.org new-study-received"), QStringLiteral("email://a@x.org test")}},
    };
    SqlConnection connection;
    for (const auto& filterCase : cases) {
        EventsFilter filter;
        filter.ascending = filterCase.ascending;
        for (const auto& [criterion, value] : filterCase.criteria)
            ASSERT_TRUE(filter.addCriterion(criterion, value));
        // Up to 10 rows from offset 0 take in all four events, so the page holds the whole match
        // and total must equal its size.
        const DbResult<EventDAO::Page> found = EventDAO::find(connection, filter, 10, 0);
        ASSERT_TRUE(found);
        QStringList got;
        for (const auto& event : found->events)
            got << event->address + QLatin1Char(' ') + eventTypeToString(event->type);
        EXPECT_EQ(got, filterCase.expected);
        EXPECT_EQ(found->total, filterCase.expected.size());
    }
    EventsFilter all;
    ASSERT_TRUE(all.addCriterion(EventsFilter::SortBy, QStringLiteral("date")));
    // By date the order is test, new study, then the two free space events. Skipping one and
    // taking two starts the page at the new study, while total still counts all 4.
    const DbResult<EventDAO::Page> page = EventDAO::find(connection, all, 2, 1);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->events.size(), 2);
    EXPECT_EQ(page->events.first()->address, QStringLiteral("email://a@x.org"));
    EXPECT_EQ(page->events.first()->type, EventType::NewStudyReceived);
    EXPECT_EQ(page->events.first()->context.value(QStringLiteral("uid")).toString(), QStringLiteral("1.2"));
    EXPECT_EQ(page->total, 4);

    // A page past the last match still reports the total, on both servers.
    DbResult<EventDAO::Page> beyond = EventDAO::find(connection, all, 2, 10);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->events.isEmpty());
    EXPECT_EQ(beyond->total, 4);
    // Narrows the same filter to the two sent events, so the offset 2 below lies exactly at the
    // end of the match.
    ASSERT_TRUE(all.addCriterion(EventsFilter::Status, QStringLiteral("sent")));
    beyond = EventDAO::find(connection, all, 2, 2);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->total, 2);
}

// gtest runs the bodies of a TEST_P suite only for the parameters it is instantiated with.
INSTANTIATE_FOR_BOTH_DIALECTS(EventsFilterQueryTest);
