/*
 * Tests worklist commands coming in and events going out over AMQP. MwlMessageHandler is first
 * called directly with XML bodies and judged by its result and the rows it leaves. The publisher
 * tests then follow an event from the signal through a stored row and the EventManager to a queue
 * on a real broker, and the ExchangeService tests go the other way, from a published command to
 * worklist rows. Several steps run on other threads or in the broker, so the tests wait for a
 * visible state before they take the next step.
 */
#include "BrokerClient.h"
#include "EventRows.h"

#include "notify/AmqpConnection.h"
#include "notify/AmqpPublisher.h"
#include "notify/EventManager.h"
#include "notify/EventSource.h"
#include "notify/ExchangeService.h"
#include "notify/MwlMessageHandler.h"
#include "notify/MwlStatusChangedEvent.h"
#include "notify/NewStudyReceivedEvent.h"
#include "notify/SenderRegistry.h"
#include "notify/SubscriptionManager.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "support/LogCapture.h"
#include "support/ServiceThread.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Appends the first 12 of the UUID's 32 hex digits, as in "ris." followed by twelve digits. The
// shared broker outlives a single test, so fixed names would let one test find another's messages.
QString uniqueName(const QString& prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// A missing or non-numeric entry gives port 0.
int sharedBrokerPort()
{
    return TestServices::shared().value(QStringLiteral("AMQP_PORT")).toInt();
}

// Takes the port as an argument so that the same parameters serve the shared broker, the restarted
// one and the socket that only pretends to be a broker.
AmqpConnectionParams brokerParams(int port)
{
    AmqpConnectionParams params;
    params.host = QStringLiteral("127.0.0.1");
    params.port = port;
    params.channel = 1;
    params.virtualHost = QStringLiteral("/");
    params.user = QStringLiteral("guest");
    params.password = QStringLiteral("guest");
    return params;
}

// The table borrows the vector's storage: the vector has to outlive it and must not grow
// meanwhile. The non-const reference keeps a temporary from being passed.
amqp_table_t headerTable(QVector<amqp_table_entry_t>& entries)
{
    return amqp_table_t{entries.size(), entries.data()};
}

// amqp_cstring_bytes() does not copy, so the entry points into key and value. Both have to outlive
// it, as string literals do.
amqp_table_entry_t textHeader(const char* key, const char* value)
{
    amqp_table_entry_t entry;
    entry.key = amqp_cstring_bytes(key);
    entry.value.kind = AMQP_FIELD_KIND_UTF8;
    entry.value.value.bytes = amqp_cstring_bytes(value);
    return entry;
}

// Ordered by the step's ID so that the result can be compared with a fixed list. An unknown
// accession number and a procedure without steps both give an empty list.
QStringList stepStatusesOf(const TestDatabase& db, const QString& accessionNumber)
{
    QSqlQuery query = db.exec(QStringLiteral("SELECT s.STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP s JOIN "
                                             "DICOM_REQUESTED_PROC p ON p.ID = s.REQUESTED_PROC_ID WHERE "
                                             "p.ACCESSION_NUMBER = ? ORDER BY s.ID"),
                              {accessionNumber});
    QStringList statuses;
    while (query.next())
        statuses << query.value(0).toString();
    return statuses;
}

// Exactly 32 lowercase hex digits. The anchors span the whole text, so even a trailing line break
// would not match.
const QRegularExpression freshHash(QStringLiteral("\\A[0-9a-f]{32}\\z"));

}  // namespace

TEST(AmqpTextsTest, StatusTextsAndMessageHashes)
{
    EXPECT_EQ(amqpStatusText(-13), QStringLiteral("Operation timed out"));
    EXPECT_EQ(amqpStatusText(-6), QStringLiteral("The broker advertised an incompaible AMQP version"));
    // A code without a text gives an empty string.
    EXPECT_EQ(amqpStatusText(-517), QString());

    // The hash stands second on purpose: it has to be found by its key and not by its place in the
    // table.
    QVector<amqp_table_entry_t> named{textHeader("other", "x"), textHeader("hash", "abc")};
    EXPECT_EQ(messageHash(headerTable(named)), QByteArray("abc"));
    // The key is matched with its case, so "Hash" does not count. A new hash is generated instead,
    // and the result has the generated form rather than "abc".
    QVector<amqp_table_entry_t> capital{textHeader("Hash", "abc")};
    const QByteArray generated = messageHash(headerTable(capital));
    EXPECT_TRUE(freshHash.match(QString::fromLatin1(generated)).hasMatch()) << generated.toStdString();
    QVector<amqp_table_entry_t> none;
    // Without a hash header each call makes a new one, even for the same empty table.
    EXPECT_NE(messageHash(headerTable(none)), messageHash(headerTable(none)));
}

// The worklist commands as an ordering system sends them, applied to either database.
class MwlMessageHandlerTest : public testing::TestWithParam<SqlDialect> {
protected:
    QStringList stepStatuses(const QString& accessionNumber) const { return stepStatusesOf(db, accessionNumber); }

    // A database for each test, so the checks on row counts can use absolute numbers.
    TestDatabase db{GetParam()};
};

namespace {

// The defaults make a valid command for a procedure without steps, so a test only names the value
// it cares about. Values go into the XML unescaped and have to be free of markup, except steps,
// which is markup itself. All placeholders are filled in one call, so a percent sign inside a
// value is not taken for another placeholder.
QByteArray insertCommand(const QString& accessionNumber, const QString& patientId = QStringLiteral("15"),
                         const QString& pregnancy = QStringLiteral("4"), const QString& steps = QString(),
                         const QString& studyUid = QStringLiteral("1.2.3.4"))
{
    return QStringLiteral("<?xml version=\"1.0\"?><mwl><procedure><patient_id>%1</patient_id><pid>PID-7</pid>"
                          "<patient_name>DOE^JANE</patient_name><pregnancy_status>%2</pregnancy_status>"
                          "<study_uid>%3</study_uid><accession_number>%4</accession_number>%5</procedure></mwl>")
        .arg(patientId, pregnancy, studyUid, accessionNumber, steps)
        .toUtf8();
}

// The second step leaves out the station and the start time, so a stored pair also shows that a
// step may come without them.
const QString twoSteps = QStringLiteral(
    "<step><modality>CT</modality><station_ae_title>CT_ROOM</station_ae_title><start_date>20261213</start_date>"
    "<start_time>093000</start_time></step><step><modality>MR</modality><start_date>20261214</start_date></step>");

// The command appears as both the opening and the closing tag, because the first placeholder
// occurs twice and is replaced in both places.
QByteArray statusCommand(const QString& command, const QString& accessionNumber)
{
    return QStringLiteral("<%1><accession_number>%2</accession_number></%1>").arg(command, accessionNumber).toUtf8();
}

}  // namespace

TEST_P(MwlMessageHandlerTest, NewProcedureWithItsStepsThenStatusChanges)
{
    const Amqp::MessageHandlerResult stored = MwlMessageHandler(
        7, insertCommand(QStringLiteral("ACC1"), QStringLiteral("15"), QStringLiteral("4"), twoSteps), "h");
    // The tag passed in comes back with the result, which ties the outcome to its delivery.
    EXPECT_EQ(stored.deliveryTag, 7);
    EXPECT_TRUE(stored.success);
    EXPECT_EQ(stepStatuses(QStringLiteral("ACC1")),
              (QStringList{QStringLiteral("SCHEDULED"), QStringLiteral("SCHEDULED")}));
    QSqlQuery procedure = db.exec(QStringLiteral("SELECT PATIENT_ID, PID, PATIENT_NAME, PREGNANCY_STATUS, STUDY_UID "
                                                 "FROM DICOM_REQUESTED_PROC WHERE ACCESSION_NUMBER = 'ACC1'"));
    ASSERT_TRUE(procedure.next());
    EXPECT_EQ(procedure.value(0).toInt(), 15);
    EXPECT_EQ(procedure.value(1).toString(), QStringLiteral("PID-7"));
    EXPECT_EQ(procedure.value(2).toString(), QStringLiteral("DOE^JANE"));
    EXPECT_EQ(procedure.value(3).toInt(), 4);
    EXPECT_EQ(procedure.value(4).toString(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(
        db.scalar(QStringLiteral("SELECT START_TIME FROM DICOM_SCHEDULED_PROC_STEP WHERE MODALITY = 'CT'")).toString(),
        QStringLiteral("093000"));

    EXPECT_TRUE(MwlMessageHandler(8, statusCommand(QStringLiteral("mwl-missed"), QStringLiteral("ACC1")), "h").success);
    // The command names only the accession number, so both steps of the procedure change together.
    EXPECT_EQ(stepStatuses(QStringLiteral("ACC1")), (QStringList{QStringLiteral("MISSED"), QStringLiteral("MISSED")}));
    // The steps are already MISSED at this point, so this also shows that a missed step can still
    // be canceled.
    EXPECT_TRUE(
        MwlMessageHandler(9, statusCommand(QStringLiteral("mwl-canceled"), QStringLiteral("ACC1")), "h").success);
    EXPECT_EQ(stepStatuses(QStringLiteral("ACC1")),
              (QStringList{QStringLiteral("CANCELED"), QStringLiteral("CANCELED")}));
    // An accession number nobody has changes nothing and is still done.
    EXPECT_TRUE(
        MwlMessageHandler(10, statusCommand(QStringLiteral("mwl-canceled"), QStringLiteral("NONE")), "h").success);
}

TEST_P(MwlMessageHandlerTest, ServerStudyUidAndProcedureWithoutSteps)
{
    // ":SERVER" in place of a UID asks the server to make one of its own.
    ASSERT_TRUE(MwlMessageHandler(1,
                                  insertCommand(QStringLiteral("ACC2"), QStringLiteral("3"), QStringLiteral("0"),
                                                QString(), QStringLiteral(":SERVER")),
                                  "h")
                    .success);
    const QString uid
        = db.scalar(QStringLiteral("SELECT STUDY_UID FROM DICOM_REQUESTED_PROC WHERE ACCESSION_NUMBER = 'ACC2'"))
              .toString();
    // Only the prefix is fixed, the one DCMTK uses for the study UIDs it generates; the rest
    // differs with each call.
    EXPECT_TRUE(uid.startsWith(QStringLiteral("1.2.276.0.7230010.3.1.2."))) << uid.toStdString();
    // A procedure without steps is still stored: one procedure row and no step rows.
    EXPECT_TRUE(stepStatuses(QStringLiteral("ACC2")).isEmpty());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 1);
}

TEST_P(MwlMessageHandlerTest, MessagesThatCanNeverApplyFailForGoodAndWriteNothing)
{
    LogCapture log(QStringLiteral("WARN"));
    // The cases fail at successive stages: no body, XML that does not parse, an unknown command,
    // then commands with a bad or missing field. The pregnancy status 32768 is one more than a
    // signed 16-bit number can hold, while the patient ID fails both as text and when empty.
    const struct {
        QByteArray body;
        const char* warning;
    } cases[] = {
        {QByteArray(), "MwlMessageHandler: xml body is empty"},
        {"<mwl><procedure>", "MwlMessageHandler: parsing xml failed. Error: "},
        {"<order/>", "Unknown MWL command"},
        {insertCommand(QStringLiteral("A"), QStringLiteral("fifteen")), "MWLInsertCommand: cannot get patientID"},
        {insertCommand(QStringLiteral("A"), QString()), "MWLInsertCommand: cannot get patientID"},
        {insertCommand(QStringLiteral("A"), QStringLiteral("15"), QStringLiteral("32768")),
         "MWLInsertCommand: cannot get pregnancyStatus"},
        {"<mwl><procedure/><procedure/></mwl>", "MWLInsertCommand: incorrect xml INSERT MWL command"},
        {"<mwl-missed><accession_number/></mwl-missed>",
         "MWLChangeStatusToMissedCommand: failed to get AccessionNumber"},
        {"<mwl-canceled/>", "MWLChangeStatusToCancelCommand: xml format is wrong"},
    };
    for (const auto& c : cases) {
        const Amqp::MessageHandlerResult result = MwlMessageHandler(3, c.body, "h");
        EXPECT_FALSE(result.success) << c.warning;
        // No retry is what marks the failure as final: the same body would fail in the same way
        // each time. A database outage gives the opposite answer.
        EXPECT_FALSE(result.retry) << c.warning;
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.warning))) << c.warning;
    }
    // Checked once after all the cases, so a row written by any of them would show.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0);
}

TEST_P(MwlMessageHandlerTest, TwoInsertsBesideOneMissedCommandAreTheMissedCommand)
{
    ASSERT_TRUE(MwlMessageHandler(
                    1, insertCommand(QStringLiteral("ACC3"), QStringLiteral("1"), QStringLiteral("0"), twoSteps), "h")
                    .success);
    // The root names no command, and the batch holds two empty inserts beside one missed command.
    // The steps stored above tell which command was carried out.
    const QByteArray mixed
        = "<batch><mwl/><mwl/><mwl-missed><accession_number>ACC3</accession_number></mwl-missed></batch>";
    EXPECT_TRUE(MwlMessageHandler(2, mixed, "h").success);
    EXPECT_EQ(stepStatuses(QStringLiteral("ACC3")), (QStringList{QStringLiteral("MISSED"), QStringLiteral("MISSED")}));
}

INSTANTIATE_FOR_BOTH_DIALECTS(MwlMessageHandlerTest);

// On a database server of the test's own, which the test stops.
class MwlMessageHandlerOutageTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Starts only the server of the dialect under test. It is declared before the database, which
    // is built on it and has to be destroyed first.
    ScopedServices ownServers{{GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")}};
    TestDatabase db{GetParam(), 2, ownServers};
};

TEST_P(MwlMessageHandlerOutageTest, ADatabaseAwayIsWorthTryingAgain)
{
    // Stopped only now, because the fixture needs the running server to set up its database.
    ASSERT_TRUE(ownServers.stopServer(GetParam()));
    // The command itself is valid, so the failure can only come from the database.
    const Amqp::MessageHandlerResult result = MwlMessageHandler(4, insertCommand(QStringLiteral("ACC-O")), "h");
    EXPECT_FALSE(result.success);
    // The message may well succeed later, so it is to be tried again, unlike a body that can never
    // apply.
    EXPECT_TRUE(result.retry);
}

INSTANTIATE_FOR_BOTH_DIALECTS(MwlMessageHandlerOutageTest);

// Events published to a real broker for "amqp://" subscribers, delivered by the event manager.
class AmqpPublisherTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        registerSender(QStringLiteral("amqp"), QSharedPointer<AmqpPublisher>::create());
        // Joins the first half of the path: an emitted event reaches the SubscriptionManager, and
        // a row in NOTIFICATION_EVENTS follows for its subscriber. The second half runs only when
        // a test calls processEvents().
        QObject::connect(&events, &EventSource::sendEvent, &subscriptions, &SubscriptionManager::onEvent);
        ASSERT_TRUE(EventsSettings::instance()->loadSettings());
        ASSERT_TRUE(EventsSettings::instance()->setCheckInterval(1));
        ExchangeSettings& exchange = *ExchangeSettings::instance();
        ASSERT_TRUE(exchange.loadSettings());
        ASSERT_TRUE(exchange.setEnabled(true));
        ASSERT_TRUE(exchange.setPort(sharedBrokerPort()));
        ASSERT_TRUE(exchange.setUser(QStringLiteral("guest")));
        ASSERT_TRUE(exchange.setPassword(QStringLiteral("guest")));
        ASSERT_TRUE(client.isConnected());
        // The exchange comes before the queue, since a queue can only be bound to an exchange that
        // exists.
        ASSERT_TRUE(client.declareExchange(exchangeName));
        // Bound with the key of new studies alone, so messages with another key on the same
        // exchange do not arrive here.
        ASSERT_TRUE(client.declareBoundQueue(queue, exchangeName, QStringLiteral("pacs_new_study_rk")));
    }

    // One entry for each event row, oldest first. In these tests "0" is seen while an event waits
    // to be delivered and "1" after its delivery.
    QStringList statuses() const
    {
        QSqlQuery query = db.exec(QStringLiteral("SELECT STATUS FROM NOTIFICATION_EVENTS ORDER BY ID"));
        QStringList result;
        while (query.next())
            result << query.value(0).toString();
        return result;
    }

    TestDatabase db{GetParam()};
    SubscriptionManager subscriptions;
    EventSource events;
    BrokerClient client{sharedBrokerPort()};
    const QString exchangeName = uniqueName(QStringLiteral("events."));
    const QString queue = uniqueName(QStringLiteral("studies."));
};

TEST_P(AmqpPublisherTest, NewStudyReachesTheBoundQueue)
{
    ASSERT_EQ(subscriptions.subscribe(EventType::NewStudyReceived, QStringLiteral("amqp://") + exchangeName),
              SubscriptionManager::SubscribeResult::Added);
    emit events.sendEvent(NewStudyReceivedEvent(QStringLiteral("1.2.840.99.1")));
    // The row has to be there before the manager runs, or processEvents() would find nothing to
    // deliver.
    ASSERT_TRUE(waitUntil([this] { return statuses() == QStringList{QStringLiteral("0")}; }));

    EventManager manager;
    manager.processEvents();
    const std::optional<BrokerClient::Message> message = client.take(queue);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->routingKey, QStringLiteral("pacs_new_study_rk"));
    EXPECT_EQ(message->contentType, QStringLiteral("text/plain"));
    // Delivery mode 2 marks the message as persistent in AMQP.
    EXPECT_EQ(message->deliveryMode, 2);
    EXPECT_TRUE(freshHash.match(QString::fromLatin1(message->textHeaders.value(QStringLiteral("hash")))).hasMatch());
    EXPECT_TRUE(message->body.contains("<uid>1.2.840.99.1</uid>")) << message->body.toStdString();
    // Waited for rather than read once, because the message can be taken from the queue before the
    // row is updated.
    EXPECT_TRUE(waitUntil([this] { return statuses() == QStringList{QStringLiteral("1")}; }));
}

TEST_P(AmqpPublisherTest, WorklistStepStatusReachesTheRisQueue)
{
    const QString risQueue = uniqueName(QStringLiteral("ris."));
    // A second queue on the same exchange under another key, so the test can tell routing by key
    // from delivery to every queue.
    ASSERT_TRUE(client.declareBoundQueue(risQueue, exchangeName, QStringLiteral("mwl_state_rk")));
    ASSERT_EQ(subscriptions.subscribe(EventType::MwlStatusChanged, QStringLiteral("amqp://") + exchangeName),
              SubscriptionManager::SubscribeResult::Added);
    // The angle brackets in the accession number would break the XML if they were copied as they
    // are; the expected body has them as entities.
    emit events.sendEvent(
        MwlStatusChangedEvent(QStringLiteral("ACC<7>"), QStringLiteral("1.2.840.99.4"), QStringLiteral("COMPLETED")));
    ASSERT_TRUE(waitUntil([this] { return statuses() == QStringList{QStringLiteral("0")}; }));

    EventManager manager;
    manager.processEvents();
    const std::optional<BrokerClient::Message> message = client.take(risQueue);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->routingKey, QStringLiteral("mwl_state_rk"));
    // The whole body is compared, so the declaration and the spaces between the elements count as
    // well.
    EXPECT_EQ(message->body,
              QByteArray("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><mwl>  <accession_number>"
                         "ACC&lt;7&gt;</accession_number>  <status>COMPLETED</status></mwl>"));
    EXPECT_TRUE(waitUntil([this] { return statuses() == QStringList{QStringLiteral("1")}; }));
    // Routed by its own key: the queue of new studies hears nothing of it.
    EXPECT_FALSE(client.take(queue, 300));
}

TEST_P(AmqpPublisherTest, ASubscriberHearsItsEventsInTheOrderTheyHappened)
{
    const QString risQueue = uniqueName(QStringLiteral("ris."));
    ASSERT_TRUE(client.declareBoundQueue(risQueue, exchangeName, QStringLiteral("mwl_state_rk")));
    ASSERT_EQ(subscriptions.subscribe(EventType::MwlStatusChanged, QStringLiteral("amqp://") + exchangeName),
              SubscriptionManager::SubscribeResult::Added);
    const QStringList happened{QStringLiteral("IN_PROGRESS"), QStringLiteral("COMPLETED")};
    // Each change is queued before the next one happens, as a step's changes are.
    for (int queued = 1; queued <= happened.size(); ++queued) {
        // queued is the number of rows expected after this event: the first pass sends IN_PROGRESS
        // and waits for one row, the second sends COMPLETED and waits for two. The order of the
        // rows is thereby the order of the changes.
        emit events.sendEvent(
            MwlStatusChangedEvent(QStringLiteral("ACC8"), QStringLiteral("1.2.840.99.8"), happened.at(queued - 1)));
        ASSERT_TRUE(waitUntil([this, queued] { return statuses().size() == queued; }));
    }

    EventManager manager;
    // Both events are waiting by now, so a single call has to deliver them in the right order.
    manager.processEvents();
    QStringList heard;
    for (int message = 0; message < happened.size(); ++message) {
        const std::optional<BrokerClient::Message> taken = client.take(risQueue);
        ASSERT_TRUE(taken);
        const QString body = QString::fromUtf8(taken->body);
        // The first section keeps what follows the opening tag, the second cuts at the closing
        // one, so a body with the status COMPLETED yields just that word.
        heard << body.section(QStringLiteral("<status>"), 1).section(QStringLiteral("</status>"), 0, 0);
    }
    EXPECT_EQ(heard, happened);
}

TEST_P(AmqpPublisherTest, EveryMessageHasItsOwnHash)
{
    // The publisher is used directly, without a subscription or an event row, and the same event
    // is sent twice. Only the hash can then tell the two messages apart.
    AmqpPublisher publisher;
    const NewStudyReceivedEvent event(QStringLiteral("1.2.840.99.2"));
    ASSERT_TRUE(publisher.send(event, exchangeName));
    ASSERT_TRUE(publisher.send(event, exchangeName));
    const std::optional<BrokerClient::Message> first = client.take(queue);
    const std::optional<BrokerClient::Message> second = client.take(queue);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->textHeaders.value(QStringLiteral("hash")), second->textHeaders.value(QStringLiteral("hash")));
}

TEST_P(AmqpPublisherTest, UndeliveredMessagesAreNotSent)
{
    LogCapture log(QStringLiteral("WARN"));
    AmqpPublisher publisher;
    const NewStudyReceivedEvent event(QStringLiteral("1.2.840.99.3"));
    // The broker refuses a message for an exchange it does not have by closing the channel.
    EXPECT_FALSE(publisher.send(event, uniqueName(QStringLiteral("missing."))));
    // The publisher stays the same while the settings change, so this also shows that send() works
    // with the current password and not with one kept from before.
    ASSERT_TRUE(ExchangeSettings::instance()->setPassword(QStringLiteral("wrong")));
    EXPECT_FALSE(publisher.send(event, exchangeName));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Rabbit login failed: Server connection error 403, message: ACCESS_REFUSED")));
    // Put right again so that the next refusal can only come from the disabled exchange.
    ASSERT_TRUE(ExchangeSettings::instance()->setPassword(QStringLiteral("guest")));
    ASSERT_TRUE(ExchangeSettings::instance()->setEnabled(false));
    EXPECT_FALSE(publisher.send(event, exchangeName));
    // Waits 300 ms, since a message that should not come cannot be awaited any other way. By now
    // all the attempts have been made.
    EXPECT_FALSE(client.take(queue, 300));
}

INSTANTIATE_FOR_BOTH_DIALECTS(AmqpPublisherTest);

namespace {

// Has to match the key the consumer's queue is bound with. The restart test publishes with it to a
// default-constructed Queue, so it has to equal that default's key too.
const QString mwlRoutingKey = QStringLiteral("MWL");

const QStringList twoScheduled{QStringLiteral("SCHEDULED"), QStringLiteral("SCHEDULED")};

}  // namespace

// The worklist consumer on a real broker: commands published by an ordering system become
// worklist rows, and bad messages never stall it.
class ExchangeServiceTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        // Only the exchange is declared here, not the queue. A message sent to an exchange with no
        // queue bound is dropped, which is why the test waits for the consumer before it
        // publishes.
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(client.declareExchange(queueNames.exchange));
    }

    // A failed assertion only leaves this helper and the test goes on; the wait for the rows that
    // follows then fails too.
    void publish(const QByteArray& body) { ASSERT_TRUE(client.publish(queueNames.exchange, mwlRoutingKey, body)); }

    TestDatabase db{GetParam()};
    BrokerClient client{sharedBrokerPort()};
    const ExchangeService::Queue queueNames{uniqueName(QStringLiteral("mwl.")), uniqueName(QStringLiteral("ris.")),
                                            mwlRoutingKey};
};

TEST_P(ExchangeServiceTest, WorklistCommandsFromTheQueue)
{
    // Runs on the shared broker, under names made for this test alone.
    ExchangeService service(brokerParams(sharedBrokerPort()), queueNames);
    ASSERT_TRUE(service.startListener(0));
    ASSERT_TRUE(waitUntil([&service] { return service.isConsuming(); }, 20000));

    publish(insertCommand(QStringLiteral("ACC-A"), QStringLiteral("15"), QStringLiteral("4"), twoSteps));
    // Waited for before the cancel is published, because the cancel overwrites the status and the
    // scheduled state could no longer be seen.
    ASSERT_TRUE(waitUntil([this] { return stepStatusesOf(db, QStringLiteral("ACC-A")) == twoScheduled; }));
    publish(statusCommand(QStringLiteral("mwl-canceled"), QStringLiteral("ACC-A")));
    ASSERT_TRUE(waitUntil([this] {
        return stepStatusesOf(db, QStringLiteral("ACC-A"))
            == QStringList{QStringLiteral("CANCELED"), QStringLiteral("CANCELED")};
    }));

    // More bad messages than the broker hands out unacknowledged at once.
    for (int bad = 0; bad < 8; ++bad)
        publish(bad % 2 ? QByteArray("<mwl><procedure>") : insertCommand(QStringLiteral("BAD"), QStringLiteral("x")));
    // Stands behind eight bad messages, four with a patient ID that is no number and four with
    // broken XML. It can only be reached if the consumer settles those and goes on.
    publish(insertCommand(QStringLiteral("ACC-B"), QStringLiteral("16"), QStringLiteral("0"), twoSteps));
    EXPECT_TRUE(waitUntil([this] { return stepStatusesOf(db, QStringLiteral("ACC-B")) == twoScheduled; }, 20000));

    // Every message was settled: none comes back to the queue when the consumer goes.
    service.stop();
    EXPECT_EQ(client.readyCount(queueNames.name), 0);
    // ACC-A and ACC-B; none of the bad inserts left a row.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 2);
}

INSTANTIATE_FOR_BOTH_DIALECTS(ExchangeServiceTest);

// A broker of the test's own, restarted under the running consumer.
// The broker of the suite's own, started once for both dialects: each case restarts it, and a
// broker start costs more than the rest of a case.
class ExchangeServiceRestartTest : public testing::TestWithParam<SqlDialect> {
protected:
    static void SetUpTestSuite() { broker = std::make_unique<ScopedServices>(QStringList{QStringLiteral("rabbit")}); }
    // Ends the broker with the suite instead of leaving it to the destruction of static objects at
    // the end of the process.
    static void TearDownTestSuite() { broker.reset(); }

    void SetUp() override
    {
        // Guards the pointer before its first use; a missing broker then fails the test with a
        // clear message.
        ASSERT_TRUE(broker) << "the suite's broker did not start";
        port = broker->value(QStringLiteral("AMQP_PORT")).toInt();
    }

    // Shared by both dialects, so each case finds a broker that the other one may already have
    // restarted.
    static std::unique_ptr<ScopedServices> broker;
    TestDatabase db{GetParam()};
    int port = 0;
};

std::unique_ptr<ScopedServices> ExchangeServiceRestartTest::broker;

TEST_P(ExchangeServiceRestartTest, ConsumesAgainAfterTheBrokerReturns)
{
    // The default names will do here, because the broker belongs to this suite and no other test
    // publishes to it.
    const ExchangeService::Queue worklistQueue;
    {
        // Kept in a block of its own so that this connection is closed before the restart.
        BrokerClient setup(port);
        ASSERT_TRUE(setup.declareExchange(worklistQueue.exchange));
    }
    ExchangeService service(brokerParams(port), worklistQueue);
    ASSERT_TRUE(service.startListener(0));
    // The consumer has to be at work before the restart; otherwise the test would only show a
    // first connection, not a renewed one.
    ASSERT_TRUE(waitUntil([&service] { return service.isConsuming(); }, 20000));

    // The new client and the listener both go on with the port read in SetUp, so the broker has to
    // come back on the same one.
    ASSERT_TRUE(broker->restart(QStringLiteral("rabbit")));
    BrokerClient client(port);
    ASSERT_TRUE(client.isConnected());
    // The test declares nothing again after the restart, so the message depends on the exchange
    // and the queue being there without its help.
    ASSERT_TRUE(
        client.publish(worklistQueue.exchange, mwlRoutingKey,
                       insertCommand(QStringLiteral("ACC-R"), QStringLiteral("1"), QStringLiteral("0"), twoSteps)));
    // The listener tries again every 10 s.
    EXPECT_TRUE(waitUntil([this] { return stepStatusesOf(db, QStringLiteral("ACC-R")) == twoScheduled; }, 40000));
}

INSTANTIATE_FOR_BOTH_DIALECTS(ExchangeServiceRestartTest);

TEST(ExchangeServiceStartTest, BrokerDownAtStartIsTriedThreeTimes)
{
    LogCapture log(QStringLiteral("INFO"));
    ServiceThread thread;
    // Created, used and deleted inside the service thread, whose event loop handles its
    // connections while startListener() keeps the test's thread busy.
    QTcpServer* server = nullptr;
    // Atomic because the service thread counts while the test's thread reads.
    std::atomic<int> accepted{0};
    // A port that takes connections and drops them at once: no AMQP handshake ever succeeds.
    thread.run([&server, &accepted] {
        server = new QTcpServer;
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost));
        // The server is also the context object, so the handler runs in the server's thread.
        QObject::connect(server, &QTcpServer::newConnection, server, [server, &accepted] {
            // A loop, because one signal may stand for several waiting connections, and each of
            // them has to be counted.
            while (QTcpSocket* socket = server->nextPendingConnection()) {
                ++accepted;
                socket->abort();
                socket->deleteLater();
            }
        });
    });
    // Reads the server's port right after run(), which relies on run() having finished the
    // function by the time it returns.
    ExchangeService service(brokerParams(server->serverPort()), ExchangeService::Queue());
    EXPECT_FALSE(service.startListener(0));
    EXPECT_FALSE(service.isConsuming());
    // The count is kept on another thread and can lag behind startListener(), so it is waited for.
    EXPECT_TRUE(waitUntil([&accepted] { return accepted == 3; }));
    // Logged once for the whole start and not once for each of the three attempts.
    EXPECT_EQ(log.count(QStringLiteral("Connection to RabbinMQ server failed. Messages will not consumed")), 1);
    // Deleted in the thread it lives in, as a QObject with open sockets has to be.
    thread.run([server] { delete server; });
    // Checked again with the server gone: exactly three attempts, and no fourth slipped in after
    // the wait above.
    EXPECT_EQ(accepted, 3);
}
