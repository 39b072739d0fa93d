/*
 * Follows notification events from the signal that raises them to the mail or row that results.
 * EventSource::sendEvent reaches the subscription manager, which stores one pending row for each
 * matching subscriber; an EventManager then picks rows up, hands them to the sender registered for
 * the address scheme and records the outcome in the row. The tests watch both ends, the status
 * column and the SMTP sink or recording sender. Delivery is not assumed to be finished when
 * processEvents() returns, so results are awaited with waitUntil(). Settings and the hook sender
 * are shared by the whole process and are prepared again before each test.
 */
#include "EventRows.h"
#include "RecordingSender.h"
#include "dimse/DcmtkTool.h"
#include "dimse/StoreServiceSetup.h"

#include "db/SqlConnection.h"
#include "dicom/records/AETitle.h"
#include "notify/EmailSender.h"
#include "notify/EventDAO.h"
#include "notify/EventManager.h"
#include "notify/EventSource.h"
#include "notify/RunningOutFreeSpaceEvent.h"
#include "notify/SenderRegistry.h"
#include "notify/SubscriptionManager.h"
#include "notify/TestEmailEvent.h"
#include "settings/EventsSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SmtpSettings.h"
#include "support/FreePort.h"
#include "support/SmtpSink.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString smtpUser = QStringLiteral("pacs@example.org");
const QString smtpPassword = QStringLiteral("s3cret");
// The part before :// picks the sender; the mail server gets only the address after it.
const QString admin = QStringLiteral("email://admin@example.org");

// One recorder serves all tests of the process, so SetUp() has to empty it, or calls recorded by
// an earlier test would be counted in a later one.
QSharedPointer<RecordingSender> hookSender()
{
    static const auto sender = QSharedPointer<RecordingSender>::create();
    return sender;
}

}  // namespace

// Events raised on a database of either server, stored for their subscribers and delivered by the
// event manager: e-mails through a real SMTP server on loopback, the tests' own scheme "hook"
// through a recording sender. The subscription manager of each test is loaded from the empty table
// of its own database.
class EventDeliveryTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        registerSender(QStringLiteral("email"), QSharedPointer<EmailSender>::create());
        registerSender(QStringLiteral("hook"), hookSender());
        {
            // The recorder's fields are guarded by its mutex; the inner block releases it before
            // the rest of the setup.
            QMutexLocker lock(&hookSender()->mutex);
            hookSender()->calls.clear();
            hookSender()->failures = 0;
        }
        // Without this connection an emitted event would reach no one and no row would be stored.
        QObject::connect(&events, &EventSource::sendEvent, &subscriptions, &SubscriptionManager::onEvent);
        ASSERT_TRUE(SmtpSettings::instance()->loadSettings());
        ASSERT_TRUE(EventsSettings::instance()->loadSettings());
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings());
        ASSERT_TRUE(EventsSettings::instance()->setCheckInterval(1));
    }

    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    void useSink(const SmtpSink& sink) const
    {
        SmtpSettings& smtp = *SmtpSettings::instance();
        ASSERT_TRUE(smtp.setSmtpHost(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(smtp.setSmtpPort(sink.port()));
        ASSERT_TRUE(smtp.setSmtpUser(smtpUser));
        ASSERT_TRUE(smtp.setSmtpPassword(smtpPassword));
        ASSERT_TRUE(smtp.setSmtpConType(SmtpSettings::PlainTcp));
    }

    // STATUS of every row, with "+" when it has a delivery time.
    QStringList statuses() const
    {
        // Ordered by id, so the list follows the order of insertion. A row waiting for delivery
        // reads "0", a delivered one "1+" and one given up "2".
        QSqlQuery query = db.exec(QStringLiteral("SELECT STATUS, DELIVERY_TIME FROM NOTIFICATION_EVENTS ORDER BY ID"));
        QStringList result;
        while (query.next())
            result << query.value(0).toString() + (query.value(1).isNull() ? QString() : QStringLiteral("+"));
        return result;
    }

    // Has to stay the first member: it is built before the subscription manager, which loads from
    // it, and is destroyed after it.
    TestDatabase db{GetParam()};
    SubscriptionManager subscriptions;
    EventSource events;
};

TEST_P(EventDeliveryTest, RunningOutOfSpaceReachesTheMailSubscriber)
{
    SmtpSink sink({smtpUser, smtpPassword, {}, {}, 0});
    ASSERT_TRUE(sink.isRunning());
    ASSERT_NO_FATAL_FAILURE(useSink(sink));
    ASSERT_EQ(subscriptions.subscribe(EventType::RunningOutFreeSpace, admin),
              SubscriptionManager::SubscribeResult::Added);

    // The three arguments come back in the mail text checked below: storage 3, 512 MB left and the
    // path /store.
    emit events.sendEvent(RunningOutFreeSpaceEvent(3, 512, QStringLiteral("/store")));
    ASSERT_TRUE(waitUntil([this] { return statuses() == QStringList{QStringLiteral("0")}; }));

    // Created only after the row was seen as "0"; a manager already running could deliver it
    // before the check.
    EventManager manager;
    manager.processEvents();
    ASSERT_TRUE(sink.waitForMessages(1));
    // The mail can arrive before the row is updated, so the status needs a wait of its own.
    ASSERT_TRUE(waitUntil([this] { return statuses() == QStringList{QStringLiteral("1+")}; }))
        << statuses().join(',').toStdString();
    EXPECT_EQ(sink.messageCount(), 1);
    EXPECT_EQ(sink.envelope(1).value(QStringLiteral("to")).toArray(), QJsonArray{QStringLiteral("admin@example.org")});
    const QJsonObject mail = sink.mimeSummary(1);
    EXPECT_EQ(mail.value(QStringLiteral("subject")).toString(),
              QStringLiteral("The server is running out of free space"));
    // The display name is the server's AE title and the address is the SMTP user.
    EXPECT_EQ(mail.value(QStringLiteral("from")).toString(),
              QStringLiteral("%1 <%2>").arg(ServicesSettings::instance()->aeTitle(), smtpUser));
    EXPECT_EQ(mail.value(QStringLiteral("type")).toString(), QStringLiteral("multipart/related"));
    const QJsonArray parts = mail.value(QStringLiteral("parts")).toArray();
    ASSERT_EQ(parts.size(), 1);
    const QJsonObject part = parts.first().toObject();
    EXPECT_EQ(part.value(QStringLiteral("type")).toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(part.value(QStringLiteral("charset")).toString(), QStringLiteral("utf-8"));
    // The line break before the boundary line belongs to the boundary.
    EXPECT_EQ(part.value(QStringLiteral("text")).toString().toStdString(),
              QStringLiteral("The free space in storage 3 (/store) on the server %1 is running out. "
                             "Remaining space: 512 MB.")
                  .arg(ServicesSettings::instance()->aeTitle())
                  .toStdString());
}

TEST_P(EventDeliveryTest, LoginGoesUnencryptedOnlyWhenPlainTcpIsStored)
{
    SmtpSink sink({smtpUser, smtpPassword, {}, {}, 0});
    ASSERT_TRUE(sink.isRunning());
    SmtpSettings& smtp = *SmtpSettings::instance();
    ASSERT_TRUE(smtp.setSmtpHost(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(smtp.setSmtpPort(sink.port()));
    ASSERT_TRUE(smtp.setSmtpUser(smtpUser));
    ASSERT_TRUE(smtp.setSmtpPassword(smtpPassword));
    EmailSender sender;
    // The connection type is still the one SetUp() loaded, while host, port and login already
    // match the sink. The sender must refuse, and the sink must see no mail.
    EXPECT_FALSE(sender.send(TestEmailEvent(), QStringLiteral("admin@example.org")));
    EXPECT_EQ(sink.messageCount(), 0);
    // Sets the same four values again and adds PlainTcp, so the connection type is the only thing
    // that differs from the refused attempt.
    ASSERT_NO_FATAL_FAILURE(useSink(sink));
    EXPECT_TRUE(sender.send(TestEmailEvent(), QStringLiteral("admin@example.org")));
    EXPECT_TRUE(sink.waitForMessages(1));
}

TEST_P(EventDeliveryTest, RefusedDataIsRetriedUpToTheAttemptsSetting)
{
    const struct {
        int refusals;
        int attempts;
        QString status;
        // The sink refuses the first two messages in both cases. With 3 attempts the third one
        // gets through, giving "1+" and one mail; with 2 attempts none are left, giving "2" and no
        // mail.
        int mails;
    } cases[] = {{2, 3, QStringLiteral("1+"), 1}, {2, 2, QStringLiteral("2"), 0}};
    for (const auto& retry : cases) {
        // statuses() covers the whole table, so the row of the previous case would break the
        // comparison with a single status.
        db.exec(QStringLiteral("DELETE FROM NOTIFICATION_EVENTS"));
        SmtpSink sink({smtpUser, smtpPassword, {}, {}, retry.refusals});
        ASSERT_TRUE(sink.isRunning());
        ASSERT_NO_FATAL_FAILURE(useSink(sink));
        ASSERT_TRUE(EventsSettings::instance()->setAttemptsProcessEvent(retry.attempts));
        const EventData record(EventType::TestEmail, QJsonObject(), admin, EventStatus::Pending, -1,
                               QDateTime::currentDateTime(), QDateTime());
        SqlConnection connection;
        // The row is inserted directly, so no subscription or raised event is needed.
        ASSERT_TRUE(EventDAO::insert(connection, record, false));
        {
            // The inner block ends the manager before the mails are counted and before the sink,
            // declared outside it, goes away.
            EventManager manager;
            manager.processEvents();
            ASSERT_TRUE(waitUntil([&] { return statuses() == QStringList{retry.status}; }, 60000))
                << statuses().join(',').toStdString();
        }
        EXPECT_EQ(sink.messageCount(), retry.mails);
    }
}

TEST_P(EventDeliveryTest, RowsThatCannotBeDeliveredFail)
{
    ASSERT_TRUE(EventsSettings::instance()->setAttemptsProcessEvent(3));
    // An address without ://, a scheme in capitals, and a registered scheme whose row is altered
    // below. Each must end as failed instead of staying pending.
    const QString rows[] = {QStringLiteral("mailto:someone"), QStringLiteral("EMAIL://admin@example.org"),
                            QStringLiteral("hook://known")};
    SqlConnection connection;
    for (const QString& address : rows)
        ASSERT_TRUE(EventDAO::insert(connection,
                                     EventData(EventType::NewStudyReceived, QJsonObject(), address,
                                               EventStatus::Pending, -1, QDateTime::currentDateTime(), QDateTime()),
                                     false));
    // Changes the type behind the DAO's back and only for the hook row. Its scheme has a sender,
    // so the failure has to come from the event type.
    db.exec(QStringLiteral("UPDATE NOTIFICATION_EVENTS SET EVENT_TYPE = 9 WHERE SUBSCRIBER = 'hook://known'"));
    EventManager manager;
    manager.processEvents();
    ASSERT_TRUE(waitUntil([this] {
        return statuses() == QStringList{QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("2")};
    })) << statuses().join(',').toStdString();
    // The manager still exists at this point, so the recorder is read under its mutex.
    QMutexLocker lock(&hookSender()->mutex);
    EXPECT_TRUE(hookSender()->calls.isEmpty());
}

TEST_P(EventDeliveryTest, StudyStoredByStorescuIsQueuedForEverySubscriberThatCanTakeIt)
{
    QTemporaryDir dir;
    const QString ownTitle = QStringLiteral("NOTIFY_PACS");
    const QString senderTitle = QStringLiteral("NOTIFY_SCU");
    ASSERT_NO_FATAL_FAILURE(prepareStoreService(db, ownTitle, dir.filePath(QStringLiteral("tmp")),
                                                dir.filePath(QStringLiteral("store")), senderTitle, AERights::Store));
    // The e-mail subscriber is turned down for this event type at subscription, so it must have no
    // row in the result.
    EXPECT_EQ(subscriptions.subscribe(EventType::NewStudyReceived, admin),
              SubscriptionManager::SubscribeResult::Refused);
    // Two subscribers for the study and one for the series make the three rows awaited below: 2 +
    // 1 = 3.
    for (const QString& hook : {QStringLiteral("hook://a"), QStringLiteral("hook://b")})
        ASSERT_EQ(subscriptions.subscribe(EventType::NewStudyReceived, hook),
                  SubscriptionManager::SubscribeResult::Added);
    ASSERT_EQ(subscriptions.subscribe(EventType::NewSeriesReceived, QStringLiteral("hook://a")),
              SubscriptionManager::SubscribeResult::Added);

    const quint16 port = freeTcpPort();
    AETitlesCache peers;
    peers.reload();
    RunningStoreService store(port, peers);
    ASSERT_TRUE(store.listening());
    // The service raises events from its own source, not from the fixture's, so it needs a
    // connection too. It has to be in place before storescu runs, or the events would be missed.
    QObject::connect(&store.events(), &EventSource::sendEvent, &subscriptions, &SubscriptionManager::onEvent);
    const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, "1.2.77.1.1");
    // These two UIDs are what the stored events must carry, the study's in type 6 and the series'
    // in type 7.
    dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.77");
    dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.77.1");
    const QString path = dir.filePath(QStringLiteral("ct.dcm"));
    ASSERT_TRUE(TestDatasets::save(*dataset, path));
    const ToolResult result = runTool(QStringLiteral("storescu"),
                                      {QStringLiteral("-aet"), senderTitle, QStringLiteral("-aec"), ownTitle,
                                       QStringLiteral("127.0.0.1"), QString::number(port), path});
    // Checked before the wait, so a failed transfer shows the tool's output instead of a bare
    // time-out.
    ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();

    ASSERT_TRUE(waitUntil([this] { return db.rowCount(QStringLiteral("NOTIFICATION_EVENTS")) == 3; }));
    // Sorted by type and then subscriber, so both study rows come before the series row. No
    // EventManager runs in this test, which is why the status stays 0.
    const QStringList got = eventRows(db, QStringLiteral("EVENT_TYPE, SUBSCRIBER"));
    EXPECT_EQ(got,
              (QStringList{QStringLiteral(R"(hook://a 6 0 {"uid":"1.2.77"})"),
                           QStringLiteral(R"(hook://b 6 0 {"uid":"1.2.77"})"),
                           QStringLiteral(R"(hook://a 7 0 {"uid":"1.2.77.1"})")}));
}

INSTANTIATE_FOR_BOTH_DIALECTS(EventDeliveryTest);
