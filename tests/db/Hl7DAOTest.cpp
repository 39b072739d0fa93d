#include "db/Hl7DAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "support/TestDatabase.h"
#include "support/WorklistEntries.h"

#include <gtest/gtest.h>

namespace {

class Hl7DAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    Hl7OrderRecord storedOrder(int mwlId, const QString& sender = QStringLiteral("MIS1"))
    {
        Hl7OrderRecord order;
        order.rawMessage = QStringLiteral("MSH\x02|\x03");
        order.charset = QStringLiteral("UTF-8");
        order.receiverName = QStringLiteral("PACS");
        order.senderName = sender;
        order.dateReceiving = QStringLiteral("2024-03-01T08:15:00Z");
        order.status = 1;
        order.dateStatusUpdate = order.dateReceiving;
        order.mwlId = mwlId;
        EXPECT_TRUE(Hl7DAO::insertOrder(order, nullptr));
        EXPECT_NE(order.id, 0u);
        return order;
    }

    Hl7EventRecord storedEvent(quint64 orderId, quint8 status, bool deferred)
    {
        Hl7EventRecord event;
        event.status = status;
        event.orderId = orderId;
        event.eventTime = QStringLiteral("2024-03-01T08:20:00Z");
        event.performedStationTitle = QStringLiteral("CT_ROOM");
        event.deferred = deferred;
        EXPECT_TRUE(Hl7DAO::insertEvent(event, nullptr));
        return event;
    }

    TestDatabase db{GetParam()};
};

}  // namespace

TEST_P(Hl7DAOTest, OrdersAreFoundByIdAndByWorklistEntryAndChangeStatus)
{
    const Hl7OrderRecord stored = storedOrder(41);
    Hl7OrderRecord found;
    ASSERT_TRUE(Hl7DAO::findOrderById(found, stored.id, nullptr));
    EXPECT_EQ(found.id, stored.id);
    EXPECT_EQ(found.rawMessage, stored.rawMessage);
    EXPECT_EQ(found.senderName, QStringLiteral("MIS1"));
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(found.dateStatusUpdate, found.dateReceiving);
    EXPECT_EQ(found.mwlId, 41);

    Hl7OrderRecord byEntry;
    ASSERT_TRUE(Hl7DAO::findOrderByMwlId(byEntry, 41, nullptr));
    EXPECT_EQ(byEntry.id, stored.id);

    ASSERT_TRUE(Hl7DAO::updateOrderStatus(found, 5, nullptr));
    EXPECT_EQ(found.status, 5);
    EXPECT_NE(found.dateStatusUpdate, found.dateReceiving);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER WHERE ID = ?"), {stored.id}).toInt(), 5);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT DATE_STATUS_UPDATE FROM HL7_ORDER WHERE ID = ?"), {stored.id}).toString(),
              found.dateStatusUpdate);

    Hl7OrderRecord missing;
    missing.id = 99;
    ASSERT_TRUE(Hl7DAO::findOrderById(missing, stored.id + 1000, nullptr));
    EXPECT_EQ(missing.id, 0u) << "no row leaves id 0";
    Hl7OrderRecord nobody;
    nobody.id = stored.id + 1000;
    EXPECT_TRUE(Hl7DAO::updateOrderStatus(nobody, 4, nullptr));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER WHERE ID = ?"), {stored.id}).toInt(), 5);
}

TEST_P(Hl7DAOTest, EventsOfAStudyAndTheBatchesOfAllEvents)
{
    ScheduledProceduresWorklist entry = worklistEntry(QStringLiteral("P1"), QStringLiteral("DOE^JANE"),
                                                      QStringLiteral("1.2.7"), QStringLiteral("ACC1"), {QStringLiteral("CT")});
    ASSERT_TRUE(MWLDAO::insert(entry, nullptr));
    const Hl7OrderRecord ofStudy = storedOrder(entry.id);
    const Hl7OrderRecord other = storedOrder(entry.id + 1000);
    const Hl7EventRecord deferred = storedEvent(ofStudy.id, 4, true);
    const Hl7EventRecord immediate = storedEvent(ofStudy.id, 3, false);
    storedEvent(other.id, 2, false);

    QVector<Hl7EventRecord> events;
    ASSERT_TRUE(Hl7DAO::selectEventsOfStudy(events, QStringLiteral("1.2.7"), nullptr));
    ASSERT_EQ(events.size(), 2);
    for (const Hl7EventRecord& event : events) {
        EXPECT_EQ(event.orderId, ofStudy.id);
        EXPECT_EQ(event.performedStationTitle, QStringLiteral("CT_ROOM"));
        EXPECT_EQ(event.source, 1);
        EXPECT_EQ(event.deferred, event.id == deferred.id);
    }

    QVector<Hl7EventRecord> batch;
    ASSERT_TRUE(Hl7DAO::selectEvents(batch, 2, nullptr));
    ASSERT_EQ(batch.size(), 2) << "the batch is bounded";
    EXPECT_EQ(batch[0].id, immediate.id) << "events due at once come first";
    EXPECT_FALSE(batch[1].deferred);

    ASSERT_TRUE(Hl7DAO::updateEventTime(deferred, nullptr));
    EXPECT_NE(db.scalar(QStringLiteral("SELECT EVENT_TIME FROM HL7_EVENT WHERE ID = ?"), {deferred.id}).toString(),
              deferred.eventTime);
    ASSERT_TRUE(Hl7DAO::deleteEvent(deferred, nullptr));
    EXPECT_EQ(db.rowCount(QStringLiteral("HL7_EVENT")), 2);
}

TEST_P(Hl7DAOTest, OutgoingMessagesAreSelectedByDestinationAndRemovedAlsoPastTwoToTheThirtyOne)
{
    QVector<Hl7OutgoingMessage> none;
    EXPECT_TRUE(Hl7DAO::selectOutgoing({}, none, nullptr));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(Hl7DAO::outgoingQueryText(3),
              QStringLiteral("SELECT ID, MSG FROM HL7_FOR_SEND WHERE DESTINATION IN (:v0, :v1, :v2)"));

    quint64 first = 0;
    quint64 second = 0;
    quint64 elsewhere = 0;
    ASSERT_TRUE(Hl7DAO::insertOutgoing(QStringLiteral("one"), QStringLiteral("MIS1"), nullptr, first));
    ASSERT_TRUE(Hl7DAO::insertOutgoing(QStringLiteral("two"), QStringLiteral("MIS2"), nullptr, second));
    ASSERT_TRUE(Hl7DAO::insertOutgoing(QStringLiteral("three"), QStringLiteral("RIS"), nullptr, elsewhere));
    EXPECT_NE(first, second);

    QVector<Hl7OutgoingMessage> found;
    ASSERT_TRUE(Hl7DAO::selectOutgoing({QStringLiteral("MIS1"), QStringLiteral("MIS2"), QStringLiteral("X")}, found,
                                       nullptr));
    QStringList texts;
    for (const Hl7OutgoingMessage& message : found)
        texts << message.text;
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    const quint64 large = 3000000000ULL;
    db.exec(QStringLiteral("INSERT INTO HL7_FOR_SEND (ID, MSG, DESTINATION) VALUES (?, 'big', 'MIS1')"), {large});
    ASSERT_TRUE(Hl7DAO::removeOutgoing(large, nullptr));
    ASSERT_TRUE(Hl7DAO::removeOutgoing(first, nullptr));
    EXPECT_EQ(db.rowCount(QStringLiteral("HL7_FOR_SEND")), 2);
}

INSTANTIATE_FOR_BOTH_DIALECTS(Hl7DAOTest);
