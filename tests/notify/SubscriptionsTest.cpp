/*
 * Tests subscriptions from the manager's calls down to the table, on both database dialects. The
 * manager keeps the pairs of event type and address in a map as well as in
 * NOTIFICATION_SUBSCRIPTIONS, so the tests look at both, through subscriptions() and rows().
 * Events come in by a signal: EventSource::sendEvent is connected to onEvent(), which leads to one
 * row in NOTIFICATION_EVENTS for each matching subscriber. Some tests call SubscriptionDAO
 * directly, to check what the table layer refuses by itself and how it behaves inside a caller's
 * transaction.
 */
#include "EventRows.h"
#include "RecordingSender.h"

#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"
#include "notify/EmailSender.h"
#include "notify/EventSource.h"
#include "notify/RunningOutFreeSpaceEvent.h"
#include "notify/SenderRegistry.h"
#include "notify/SubscriptionDAO.h"
#include "notify/SubscriptionManager.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <functional>

// Each test has a manager of its own, loaded from the empty table of its own database, and an event
// source connected to it.
class SubscriptionsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        registerSender(QStringLiteral("email"), QSharedPointer<EmailSender>::create());
        registerSender(QStringLiteral("hook"), QSharedPointer<RecordingSender>::create());
        // Without this connection an event raised in a test would not reach its manager.
        QObject::connect(&events, &EventSource::sendEvent, &subscriptions, &SubscriptionManager::onEvent);
    }

    SubscriptionManager* manager() { return &subscriptions; }

    // The condition goes into the SQL as it stands, so it must be a literal written in the test.
    // The default, 1 = 1, counts the whole table.
    int rows(const QString& where = QStringLiteral("1 = 1")) const
    {
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM NOTIFICATION_SUBSCRIPTIONS WHERE ") + where).toInt();
    }

    // Has to stay the first member: members are built in the order of declaration and destroyed in
    // reverse, so the database is there before the manager loads from it and outlives it.
    TestDatabase db{GetParam()};
    SubscriptionManager subscriptions;
    EventSource events;
};

TEST_P(SubscriptionsTest, OnlyDeliverableSafeSubscriptionsAreTaken)
{
    using Result = SubscriptionManager::SubscribeResult;
    // A line break is refused anywhere in an address, even as its last character: in a mail
    // dialogue it would end the recipient's line, and what follows would be read as a command of
    // its own. An address without a scheme is refused as well, since no sender can be chosen for
    // it.
    const struct {
        EventType type;
        QString address;
        Result result;
    } cases[] = {
        {EventType::RunningOutFreeSpace, QStringLiteral("email://admin@example.org"), Result::Added},
        // No e-mail rendering: nobody is to receive blank mails.
        {EventType::NewStudyReceived, QStringLiteral("email://admin@example.org"), Result::Refused},
        {EventType::MwlStatusChanged, QStringLiteral("email://admin@example.org"), Result::Refused},
        {EventType::NewStudyReceived, QStringLiteral("hook://orders"), Result::Added},
        {EventType::TestEmail, QStringLiteral("email://a@b.org\r\nRCPT TO:<c@d.org>"), Result::Refused},
        {EventType::TestEmail, QStringLiteral("email://a@b.org\n"), Result::Refused},
        {EventType::TestEmail, QStringLiteral("ftp://a@b.org"), Result::Refused},
        {EventType::TestEmail, QStringLiteral("admin@example.org"), Result::Refused},
    };
    for (const auto& subscription : cases)
        EXPECT_EQ(manager()->subscribe(subscription.type, subscription.address), subscription.result)
            << subscription.address.toStdString();
    // Two of the eight cases are taken, and the table and the map must agree on that.
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(manager()->subscriptions().size(), 2);
    EXPECT_EQ(manager()->subscriptions().value(EventType::RunningOutFreeSpace),
              QStringLiteral("email://admin@example.org"));
}

// None and an empty address each stand for "any", and the result is the number of pairs removed.
// Of the four pairs, the series of a goes first (1), then both pairs of b (2), which leaves the
// study of a for the removal by type alone (1).
TEST_P(SubscriptionsTest, UnsubscribeByTypeBySubscriberOrBoth)
{
    const QString a = QStringLiteral("hook://a");
    const QString b = QStringLiteral("hook://b");
    for (EventType type : {EventType::NewStudyReceived, EventType::NewSeriesReceived})
        for (const QString& subscriber : {a, b})
            ASSERT_EQ(manager()->subscribe(type, subscriber), SubscriptionManager::SubscribeResult::Added);
    // With both left open the call would match every pair, so it is refused with -1 and the four
    // rows stay.
    EXPECT_EQ(manager()->unsubscribe(EventType::None, QString()), -1);
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(manager()->unsubscribe(EventType::NewSeriesReceived, a), 1);
    EXPECT_EQ(manager()->unsubscribe(EventType::None, b), 2);
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'hook://b'")), 0);
    EXPECT_EQ(manager()->unsubscribe(EventType::NewStudyReceived, QString()), 1);
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(manager()->subscriptions().isEmpty());
}

TEST_P(SubscriptionsTest, RenamingNeedsBothAddresses)
{
    ASSERT_EQ(manager()->subscribe(EventType::NewStudyReceived, QStringLiteral("hook://a")),
              SubscriptionManager::SubscribeResult::Added);
    ASSERT_EQ(manager()->subscribe(EventType::TestEmail, QStringLiteral("email://b@x.org")),
              SubscriptionManager::SubscribeResult::Added);
    // The new address comes first and the old one second; here the old one is missing.
    EXPECT_FALSE(manager()->renameSubscriber(QStringLiteral("email://c@x.org"), QString()));
    {
        SqlConnection connection;
        EXPECT_TRUE(SubscriptionDAO::updateSubscriber(connection, QString(), QStringLiteral("hook://a")).isFailure());
    }
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'email://c@x.org'")), 0);
    EXPECT_TRUE(manager()->renameSubscriber(QStringLiteral("email://c@x.org"), QStringLiteral("email://b@x.org")));
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'email://c@x.org'")), 1);
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'hook://a'")), 1);
    EXPECT_EQ(manager()->subscriptions().value(EventType::TestEmail), QStringLiteral("email://c@x.org"));
}

TEST_P(SubscriptionsTest, RenamingOntoAnAddressThatHoldsTheTypeKeepsOnePair)
{
    // The old address holds two types, and the new one already holds TestEmail.
    for (const auto& [type, address] : {std::pair{EventType::TestEmail, "email://old@x.org"},
                                        std::pair{EventType::RunningOutFreeSpace, "email://old@x.org"},
                                        std::pair{EventType::TestEmail, "email://new@x.org"}})
        ASSERT_EQ(manager()->subscribe(type, QString::fromLatin1(address)),
                  SubscriptionManager::SubscribeResult::Added);
    // A plain update would give the new address TestEmail twice. The two pairs become one instead,
    // so three rows end as two.
    EXPECT_TRUE(manager()->renameSubscriber(QStringLiteral("email://new@x.org"), QStringLiteral("email://old@x.org")));
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'email://new@x.org'")), 2);
    EXPECT_EQ(rows(), 2);
    const SubscriptionMap held = manager()->subscriptions();
    // values() lists every address of a type, so a duplicate left in the map would show here,
    // while value() returns just one.
    EXPECT_EQ(held.values(EventType::TestEmail), QList<QString>{QStringLiteral("email://new@x.org")});
    EXPECT_EQ(held.values(EventType::RunningOutFreeSpace), QList<QString>{QStringLiteral("email://new@x.org")});
}

TEST_P(SubscriptionsTest, APairAlreadyHeldIsNotStoredTwice)
{
    // The second round reports Added as well: the result says that the pair is held, not that a
    // row was written.
    for (int round = 0; round < 2; ++round)
        ASSERT_EQ(manager()->subscribe(EventType::NewStudyReceived, QStringLiteral("hook://a")),
                  SubscriptionManager::SubscribeResult::Added);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(manager()->subscriptions().size(), 1);
}

// Changes made in a caller's transaction reach the map only with its commit.
TEST_P(SubscriptionsTest, TransactionalChangesFollowTheCommit)
{
    const QString a = QStringLiteral("email://a@x.org");
    const QString b = QStringLiteral("email://b@x.org");
    for (EventType type : {EventType::SaveFileFailed, EventType::RunningOutFreeSpace, EventType::FreeSpaceIsOver})
        ASSERT_EQ(manager()->subscribe(type, a), SubscriptionManager::SubscribeResult::Added);
    // A second subscriber of SaveFileFailed, to show later that dropping this type for one address
    // leaves it to the other.
    ASSERT_EQ(manager()->subscribe(EventType::SaveFileFailed, QStringLiteral("hook://a")),
              SubscriptionManager::SubscribeResult::Added);
    // Kept to compare with the map after the two changes that don't get committed.
    const SubscriptionMap before = manager()->subscriptions();
    const QList<EventType> dropped{EventType::SaveFileFailed, EventType::RunningOutFreeSpace};
    {
        SqlConnection connection;
        ASSERT_TRUE(connection.transaction());
        // The caller begins the transaction and passes in the function that commits it. One that
        // returns false plays a failed commit: the call must return false, the map must stay as it
        // was, and the rows must be back once the connection is gone.
        EXPECT_FALSE(manager()->moveSubscriber(connection, b, a, [] { return false; }));
    }
    {
        SqlConnection connection;
        ASSERT_TRUE(connection.transaction());
        EXPECT_FALSE(manager()->dropSubscriber(connection, a, dropped, [] { return false; }));
    }
    EXPECT_EQ(manager()->subscriptions(), before);
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'email://a@x.org'")), 3);

    {
        SqlConnection connection;
        ASSERT_TRUE(connection.transaction());
        // The result of commit() goes back to the manager through the function, so the map changes
        // only when the rows really did.
        EXPECT_TRUE(manager()->moveSubscriber(connection, b, a, [&connection] { return connection.commit(); }));
    }
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'email://b@x.org'")), 3);
    EXPECT_EQ(manager()->subscriptions().keys(b).size(), 3);
    {
        SqlConnection connection;
        ASSERT_TRUE(connection.transaction());
        // An empty address is refused even though the function would report success, and the
        // transaction stays usable for the next call.
        EXPECT_FALSE(manager()->dropSubscriber(connection, QString(), dropped, [] { return true; }));
        EXPECT_TRUE(manager()->dropSubscriber(connection, b, dropped, [&connection] { return connection.commit(); }));
    }
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(manager()->subscriptions().keys(b), QList<EventType>{EventType::FreeSpaceIsOver});
    EXPECT_EQ(manager()->subscriptions().value(EventType::SaveFileFailed), QStringLiteral("hook://a"));
}

TEST_P(SubscriptionsTest, RaisedEventIsStoredOncePerSubscriber)
{
    ASSERT_EQ(manager()->subscribe(EventType::RunningOutFreeSpace, QStringLiteral("email://admin@example.org")),
              SubscriptionManager::SubscribeResult::Added);
    ASSERT_EQ(manager()->subscribe(EventType::RunningOutFreeSpace, QStringLiteral("hook://watch")),
              SubscriptionManager::SubscribeResult::Added);
    // Subscribed to another type, so the event raised below must give it no row.
    ASSERT_EQ(manager()->subscribe(EventType::FreeSpaceIsOver, QStringLiteral("hook://other")),
              SubscriptionManager::SubscribeResult::Added);
    emit events.sendEvent(RunningOutFreeSpaceEvent(3, 512, QStringLiteral("/store")));
    // Waits for the rows instead of expecting them as soon as the signal returns.
    ASSERT_TRUE(waitUntil([this] { return db.rowCount(QStringLiteral("NOTIFICATION_EVENTS")) == 2; }));
    // Sorted by subscriber, so that the order of storing doesn't matter.
    const QStringList got = eventRows(db, QStringLiteral("SUBSCRIBER"));
    const QString context = QStringLiteral(R"({"freeSpace":512,"storageId":3,"storagePath":"/store"})");
    // After the subscriber come the type code 2 and the status code 0, then the context, whose
    // keys are in sorted order.
    EXPECT_EQ(got,
              (QStringList{QStringLiteral("email://admin@example.org 2 0 ") + context,
                           QStringLiteral("hook://watch 2 0 ") + context}));
}

TEST_P(SubscriptionsTest, TableRequestsOfEveryRowAreRefusedAsFailures)
{
    ASSERT_EQ(manager()->subscribe(EventType::TestEmail, QStringLiteral("hook://a")),
              SubscriptionManager::SubscribeResult::Added);
    SqlConnection connection;
    const QString a = QStringLiteral("hook://a");
    // Each request lacks a value that would limit it to certain rows or would leave rows without
    // an address. They go straight to the DAO, past the manager's own checks, and must come back
    // as failures with a message, not as successes that changed nothing.
    const struct {
        const char* request;
        std::function<DbStatus()> run;
    } cases[] = {
        {"add of no type and no address",
         [&] { return SubscriptionDAO::addSubscription(connection, EventType::None, {}); }},
        {"removal of no type and no address",
         [&] { return SubscriptionDAO::removeSubscriptions(connection, EventType::None, {}); }},
        {"rename to an empty address", [&] { return SubscriptionDAO::updateSubscriber(connection, {}, a); }},
        {"rename of an empty address", [&] { return SubscriptionDAO::updateSubscriber(connection, a, {}); }},
    };
    for (const auto& refused : cases) {
        const DbStatus status = refused.run();
        // Asserted before error() is read, which has a meaning only for a failure.
        ASSERT_TRUE(status.isFailure()) << refused.request;
        EXPECT_FALSE(status.error().text().isEmpty()) << refused.request;
    }
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'hook://a'")), 1);
}

TEST_P(SubscriptionsTest, RenameJoinsTheCallersTransaction)
{
    ASSERT_EQ(manager()->subscribe(EventType::TestEmail, QStringLiteral("hook://a")),
              SubscriptionManager::SubscribeResult::Added);
    {
        SqlConnection connection;
        SqlTransaction transaction(connection);
        ASSERT_TRUE(transaction.begun());
        ASSERT_TRUE(
            SubscriptionDAO::updateSubscriber(connection, QStringLiteral("hook://b"), QStringLiteral("hook://a")));
        ASSERT_TRUE(transaction.rollback());
    }
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'hook://a'")), 1);
    EXPECT_EQ(rows(QStringLiteral("SUBSCRIBER = 'hook://b'")), 0);
}

INSTANTIATE_FOR_BOTH_DIALECTS(SubscriptionsTest);
