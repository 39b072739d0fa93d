/*
 * Covers the three tables behind Hl7DAO: received orders, the events that belong to them, and
 * messages waiting to be sent. An order points to a worklist entry through mwlId and an event to
 * its order through orderId, so the events of a study are reached from the entry by way of the
 * order. The fixture's helpers insert sample rows and return the record with its new id, which the
 * tests then use for lookups and comparisons.
 */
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
        // The control characters check that the raw message is stored and read back unchanged.
        order.rawMessage = QStringLiteral("MSH\x02|\x03");
        order.charset = QStringLiteral("UTF-8");
        order.receiverName = QStringLiteral("PACS");
        order.senderName = sender;
        order.dateReceiving = QStringLiteral("2024-03-01T08:15:00Z");
        order.status = 1;
        // Both times start out equal, so that a later status change can be recognised by their
        // difference.
        order.dateStatusUpdate = order.dateReceiving;
        order.mwlId = mwlId;
        const DbResult<quint64> id = Hl7DAO::insertOrder(connection, order);
        // ASSERT_TRUE cannot be used in a function that returns a value. After a failure the id
        // becomes 0, and the check below reports that as well.
        EXPECT_TRUE(id);
        order.id = id.valueOr(0);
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
        const DbResult<quint64> id = Hl7DAO::insertEvent(connection, event);
        EXPECT_TRUE(id);
        event.id = id.valueOr(0);
        return event;
    }

    // Members are built in this order and destroyed in reverse, so the database exists before the
    // connection and outlives it.
    TestDatabase db{GetParam()};
    SqlConnection connection;
};

}  // namespace

TEST_P(Hl7DAOTest, OrdersAreFoundByIdAndByWorklistEntryAndChangeStatus)
{
    const Hl7OrderRecord stored = storedOrder(41);
    DbResult<Hl7OrderRecord> read = Hl7DAO::findOrderById(connection, stored.id);
    ASSERT_TRUE(read);
    Hl7OrderRecord found = *read;
    EXPECT_EQ(found.id, stored.id);
    EXPECT_EQ(found.rawMessage, stored.rawMessage);
    EXPECT_EQ(found.senderName, QStringLiteral("MIS1"));
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(found.dateStatusUpdate, found.dateReceiving);
    EXPECT_EQ(found.mwlId, 41);

    const DbResult<Hl7OrderRecord> byEntry = Hl7DAO::findOrderByMwlId(connection, 41);
    ASSERT_TRUE(byEntry);
    EXPECT_EQ(byEntry->id, stored.id);

    // The call changes the record along with the row, setting status and update time in both, so
    // it needs a copy that may be modified.
    ASSERT_TRUE(Hl7DAO::updateOrderStatus(connection, found, 5));
    EXPECT_EQ(found.status, 5);
    EXPECT_NE(found.dateStatusUpdate, found.dateReceiving);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER WHERE ID = ?"), {stored.id}).toInt(), 5);
    EXPECT_EQ(
        db.scalar(QStringLiteral("SELECT DATE_STATUS_UPDATE FROM HL7_ORDER WHERE ID = ?"), {stored.id}).toString(),
        found.dateStatusUpdate);

    EXPECT_TRUE(Hl7DAO::findOrderById(connection, stored.id + 1000).isNotFound());
    Hl7OrderRecord nobody;
    nobody.id = stored.id + 1000;
    // An unknown id matches no row and still counts as success. The stored order must keep status
    // 5 and not take the 4.
    EXPECT_TRUE(Hl7DAO::updateOrderStatus(connection, nobody, 4));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER WHERE ID = ?"), {stored.id}).toInt(), 5);
}

TEST_P(Hl7DAOTest, EventsOfAStudyAndTheBatchesOfAllEvents)
{
    ScheduledProceduresWorklist entry
        = worklistEntry(QStringLiteral("P1"), QStringLiteral("DOE^JANE"), QStringLiteral("1.2.7"),
                        QStringLiteral("ACC1"), {QStringLiteral("CT")});
    // The lambda has its own connection, which hides the fixture's and ends with the call. The
    // entry is captured by reference because its id is needed afterwards.
    ASSERT_TRUE([&entry] {
        SqlConnection connection;
        return MWLDAO::insert(connection, entry);
    }());
    const Hl7OrderRecord ofStudy = storedOrder(entry.id);
    // No worklist entry has this id, so the order and its event belong to no study and must stay
    // out of the result for 1.2.7.
    const Hl7OrderRecord other = storedOrder(entry.id + 1000);
    // The deferred event is stored first on purpose: sorting by insertion alone would put it at
    // the head of the batch.
    const Hl7EventRecord deferred = storedEvent(ofStudy.id, 4, true);
    const Hl7EventRecord immediate = storedEvent(ofStudy.id, 3, false);
    storedEvent(other.id, 2, false);

    const DbResult<QVector<Hl7EventRecord>> events = Hl7DAO::selectEventsOfStudy(connection, QStringLiteral("1.2.7"));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2);
    for (const Hl7EventRecord& event : *events) {
        EXPECT_EQ(event.orderId, ofStudy.id);
        EXPECT_EQ(event.performedStationTitle, QStringLiteral("CT_ROOM"));
        // The helper does not set the source, so 1 is the default value.
        EXPECT_EQ(event.source, 1);
        EXPECT_EQ(event.deferred, event.id == deferred.id);
    }

    // Three events are stored and two are allowed, so the two that are not deferred fill the batch
    // and the deferred one is left out.
    const DbResult<QVector<Hl7EventRecord>> batch = Hl7DAO::selectEvents(connection, 2);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 2) << "the batch is bounded";
    EXPECT_EQ(batch->at(0).id, immediate.id) << "events due at once come first";
    EXPECT_FALSE(batch->at(1).deferred);

    ASSERT_TRUE(Hl7DAO::updateEventTime(connection, deferred));
    // The new time is written to the row only; the constant record still holds the old one to
    // compare with.
    EXPECT_NE(db.scalar(QStringLiteral("SELECT EVENT_TIME FROM HL7_EVENT WHERE ID = ?"), {deferred.id}).toString(),
              deferred.eventTime);
    ASSERT_TRUE(Hl7DAO::deleteEvent(connection, deferred));
    EXPECT_EQ(db.rowCount(QStringLiteral("HL7_EVENT")), 2);
}

TEST_P(Hl7DAOTest, OutgoingMessagesAreSelectedByDestinationAndRemovedAlsoPastTwoToTheThirtyOne)
{
    // No destinations means an empty list and not a failure, although IN with empty brackets would
    // be a syntax error in both databases.
    const DbResult<QVector<Hl7OutgoingMessage>> none = Hl7DAO::selectOutgoing(connection, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_EQ(Hl7DAO::outgoingQueryText(3),
              QStringLiteral("SELECT ID, MSG FROM HL7_FOR_SEND WHERE DESTINATION IN (:v0, :v1, :v2)"));

    const DbResult<quint64> first = Hl7DAO::insertOutgoing(connection, QStringLiteral("one"), QStringLiteral("MIS1"));
    const DbResult<quint64> second = Hl7DAO::insertOutgoing(connection, QStringLiteral("two"), QStringLiteral("MIS2"));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(Hl7DAO::insertOutgoing(connection, QStringLiteral("three"), QStringLiteral("RIS")));
    EXPECT_NE(*first, *second);

    // X has no messages and RIS is not asked for, so the third message must not appear.
    const DbResult<QVector<Hl7OutgoingMessage>> found
        = Hl7DAO::selectOutgoing(connection, {QStringLiteral("MIS1"), QStringLiteral("MIS2"), QStringLiteral("X")});
    ASSERT_TRUE(found);
    QStringList texts;
    for (const Hl7OutgoingMessage& message : *found)
        texts << message.text;
    // The query sets no order, so the texts are sorted before they are compared.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    // This id lies above 2147483647, the largest signed 32-bit number, so a removal that narrowed
    // it would miss the row.
    const quint64 large = 3000000000ULL;
    db.exec(QStringLiteral("INSERT INTO HL7_FOR_SEND (ID, MSG, DESTINATION) VALUES (?, 'big', 'MIS1')"), {large});
    ASSERT_TRUE(Hl7DAO::removeOutgoing(connection, large));
    ASSERT_TRUE(Hl7DAO::removeOutgoing(connection, *first));
    // Four messages were stored, and the large one and the first are gone, which leaves "two" and
    // "three".
    EXPECT_EQ(db.rowCount(QStringLiteral("HL7_FOR_SEND")), 2);
}

INSTANTIATE_FOR_BOTH_DIALECTS(Hl7DAOTest);
