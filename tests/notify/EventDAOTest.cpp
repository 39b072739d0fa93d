/*
 * Checks the event table's data access against a real database, once for each SQL dialect. Rows go
 * in through insertEvent(), which opens its own connection, are changed through EventDAO, and are
 * then read back either with plain SQL or with the DAO's own selects. The fixture builds a new
 * TestDatabase for each test, so a test can compare the whole table with a fixed list.
 */
#include "db/SqlConnection.h"
#include "notify/EventDAO.h"
#include "settings/EventsSettings.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

namespace {

// Returns the id of the new row, or -1 if the insert failed; real ids are expected to be above 0.
int insertEvent(const QString& subscriber, EventStatus status, const QDateTime& time)
{
    SqlConnection connection;
    const EventData record(EventType::TestEmail, QJsonObject(), subscriber, status, -1, time, QDateTime());
    return EventDAO::insert(connection, record, false).valueOr(-1);
}

// Sorted by subscriber and not by insertion, so expected lists have to be in alphabetical order.
QStringList subscribers(const TestDatabase& db)
{
    QSqlQuery query = db.exec(QStringLiteral("SELECT SUBSCRIBER FROM NOTIFICATION_EVENTS ORDER BY SUBSCRIBER"));
    QStringList result;
    while (query.next())
        result << query.value(0).toString();
    return result;
}

}  // namespace

class EventDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    TestDatabase db{GetParam()};
};

TEST_P(EventDAOTest, CleanUpRemovesOnlySentRowsPastTheLifetime)
{
    ASSERT_TRUE(EventsSettings::instance()->loadSettings());
    // The lifetime counts in hours: with 24, the sent row of 25 hours goes and the one of 23 hours
    // stays. The pending and failed rows are twice as old as the limit and must survive because of
    // their status.
    ASSERT_TRUE(EventsSettings::instance()->setEventLifetime(24));
    const QDateTime now = QDateTime::currentDateTime();
    constexpr int hour = 3600;
    ASSERT_GT(insertEvent(QStringLiteral("hook://sent-25h"), EventStatus::Sent, now.addSecs(-25 * hour)), 0);
    ASSERT_GT(insertEvent(QStringLiteral("hook://sent-23h"), EventStatus::Sent, now.addSecs(-23 * hour)), 0);
    ASSERT_GT(insertEvent(QStringLiteral("hook://pending-48h"), EventStatus::Pending, now.addSecs(-48 * hour)), 0);
    ASSERT_GT(insertEvent(QStringLiteral("hook://failed-48h"), EventStatus::Failed, now.addSecs(-48 * hour)), 0);
    SqlConnection connection;
    ASSERT_TRUE(EventDAO::removeOutdated(connection));
    EXPECT_EQ(subscribers(db),
              (QStringList{QStringLiteral("hook://failed-48h"), QStringLiteral("hook://pending-48h"),
                           QStringLiteral("hook://sent-23h")}));
}

TEST_P(EventDAOTest, StatusChangesAndPendingOrder)
{
    const QDateTime now = QDateTime::currentDateTime();
    const int older = insertEvent(QStringLiteral("hook://older"), EventStatus::Pending, now.addSecs(-60));
    const int newer = insertEvent(QStringLiteral("hook://newer"), EventStatus::Pending, now);
    const int sent = insertEvent(QStringLiteral("hook://sent"), EventStatus::Pending, now.addSecs(-30));
    SqlConnection connection;
    // Takes the third row out of the pending set, so two of the three inserted rows are left to
    // select.
    ASSERT_TRUE(EventDAO::markSent(connection, sent, now));
    DbResult<EventRecords> pending = EventDAO::selectPending(connection);
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->size(), 2);
    // Oldest first: a subscriber hears the changes in the order they happened.
    EXPECT_EQ(pending->at(0)->id, older);
    EXPECT_EQ(pending->at(1)->id, newer);

    ASSERT_TRUE(EventDAO::markFailed(connection, older));
    // Must bring the failed row back to pending and leave the sent row alone; the two selects
    // below check one each.
    ASSERT_TRUE(EventDAO::resetFailed(connection));
    DbResult<QSharedPointer<EventData>> one = EventDAO::selectOne(connection, older);
    ASSERT_TRUE(one);
    ASSERT_FALSE(one->isNull());
    EXPECT_EQ((*one)->status, EventStatus::Pending);
    one = EventDAO::selectOne(connection, sent);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)->status, EventStatus::Sent);
    // Compared as text down to the millisecond, so a column that loses fractions of a second fails
    // here.
    EXPECT_EQ((*one)->deliveryTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
              now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    // Unlike resetFailed(), this call puts a row back to pending even when it was already sent.
    ASSERT_TRUE(EventDAO::resetOne(connection, sent));
    one = EventDAO::selectOne(connection, sent);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)->status, EventStatus::Pending);
    ASSERT_TRUE(EventDAO::remove(connection, sent));
    one = EventDAO::selectOne(connection, sent);
    // A missing row is reported as its own result, not as a success holding a null pointer.
    EXPECT_TRUE(one.isNotFound());
}

INSTANTIATE_FOR_BOTH_DIALECTS(EventDAOTest);
