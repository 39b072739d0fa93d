/*
 * Runs the HL7 interface with host settings saved at run time and watches it from outside, through
 * TCP peers, a DICOM client and database rows. The fixture loads the settings singleton before it
 * builds the interface, and stops the interface before the base fixture tears down. Tests save,
 * change or remove a host and wait for its port to be taken or freed, since a change shows there
 * some time after the call returns. Two tests go on to place an order, report a performed step for
 * it over DICOM and read the status messages that come back on the order's connection.
 */
#include "Hl7HostFixture.h"

#include "dimse/TestScu.h"
#include "hl7/net/Hl7Interface.h"
#include "settings/HL7Settings.h"
#include "support/FreePort.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <QTcpServer>

namespace {

const std::string mpps = UID_ModalityPerformedProcedureStepSOPClass;

class Hl7ManagerTest : public Hl7HostFixture {
protected:
    void SetUp() override
    {
        Hl7HostFixture::SetUp();
        // The settings are one shared instance that outlives a single test, so they are loaded
        // again after the base set-up and before the interface that works from them is built.
        ASSERT_TRUE(HL7Settings::instance()->loadSettings());
        Hl7v2Manager::Options options;
        // Both intervals stay far below the waits in the tests. One test takes a second of silence
        // as proof that no further message comes, which would prove little if the queue were
        // looked at less often than that.
        options.eventsIntervalMs = 200;
        options.worker.sendIntervalMs = 200;
        hl7 = std::make_unique<Hl7Interface>(options);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when an assertion in SetUp failed, and the pointer is
        // then still null. The stop comes before the base tear-down so that nothing is still
        // serving while the fixture is taken apart.
        if (hl7)
            hl7->stop();
        Hl7HostFixture::TearDown();
    }

    // Tests a port by listening on it for a moment. The probe closes when it goes out of scope, so
    // a port found free is free again on return.
    static bool portFree(quint16 port)
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::Any, port);
    }

    // The answer to a new order placed over a fresh connection to the port.
    static QByteArray answerOfNewOrder(quint16 port)
    {
        // The peer is local, so its connection ends with this call and each order gets a new one.
        // A failed connection and a missing answer both come back as an empty array.
        Hl7TestPeer peer;
        if (!peer.connectTo(port))
            return QByteArray();
        peer.send(newOmgOrder());
        return peer.next().value_or(QByteArray());
    }

    // An N-CREATE (IN PROGRESS) of the performed step for the answered order, then an N-SET to the
    // status; the two response statuses.
    std::pair<Uint16, Uint16> performStep(const QByteArray& answer, const char* finalStatus) const
    {
        // The checks in here are EXPECT because GoogleTest's ASSERT macros return without a value
        // and do not compile in a function that returns one. A failed step is therefore recorded
        // and the rest still runs.
        TestScu scu;
        EXPECT_TRUE(scu.connect(worklistPort, QStringLiteral("MODALITY"), QStringLiteral("PACS_TEST"),
                                {{mpps, {UID_LittleEndianImplicitTransferSyntax}}})
                        .good());
        DcmDataset created;
        created.putAndInsertString(DCM_PerformedStationAETitle, "CT_ROOM");
        created.putAndInsertString(DCM_PerformedProcedureStepStatus, "IN PROGRESS");
        // A standard performed step: its start as a date and a time.
        created.putAndInsertString(DCM_PerformedProcedureStepStartDate, "20240306");
        created.putAndInsertString(DCM_PerformedProcedureStepStartTime, "101700");
        DcmItem* item = nullptr;
        // Item number -2 makes DCMTK append a new item to the sequence; the dataset owns it and
        // the pointer only borrows it.
        created.findOrCreateSequenceItem(DCM_ScheduledStepAttributesSequence, item, -2);
        // These ids tie the performed step to the order: the step ID from OBR-20, the procedure ID
        // from OBR-3 and the study UID from the first component of ZDS-1. They have to come from
        // the answer, because the receiving system assigned them.
        item->putAndInsertString(DCM_ScheduledProcedureStepID, fieldOf(answer, "OBR", 20).constData());
        item->putAndInsertString(DCM_RequestedProcedureID, fieldOf(answer, "OBR", 3).constData());
        item->putAndInsertString(DCM_StudyInstanceUID, fieldOf(answer, "ZDS", 1).split('^').value(0).constData());
        item->putAndInsertString(DCM_AccessionNumber, "ACC-9");
        char uid[100];
        // One UID serves both requests, so the N-SET changes the very instance that the N-CREATE
        // made.
        dcmGenerateUniqueIdentifier(uid);

        T_DIMSE_Message request{};
        request.CommandField = DIMSE_N_CREATE_RQ;
        OFStandard::strlcpy(request.msg.NCreateRQ.AffectedSOPClassUID, mpps.c_str(), DIC_UI_LEN + 1);
        OFStandard::strlcpy(request.msg.NCreateRQ.AffectedSOPInstanceUID, uid, DIC_UI_LEN + 1);
        // The instance UID is optional in an N-CREATE, and DCMTK sends it only when this flag
        // marks it as present.
        request.msg.NCreateRQ.opts = O_NCREATE_AFFECTEDSOPINSTANCEUID;
        request.msg.NCreateRQ.DataSetType = DIMSE_DATASET_PRESENT;
        T_DIMSE_Message createResponse{};
        EXPECT_TRUE(scu.request(mpps, request, &created, createResponse).good());

        // The N-SET carries only what changes at the end of the step; the start date and time stay
        // as created.
        DcmDataset changed;
        changed.putAndInsertString(DCM_PerformedProcedureStepStatus, finalStatus);
        changed.putAndInsertString(DCM_PerformedProcedureStepEndDate, "20240306");
        changed.putAndInsertString(DCM_PerformedProcedureStepEndTime, "102500");
        DcmItem* series = nullptr;
        changed.findOrCreateSequenceItem(DCM_PerformedSeriesSequence, series, -2);
        series->putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4.5");
        T_DIMSE_Message set{};
        set.CommandField = DIMSE_N_SET_RQ;
        OFStandard::strlcpy(set.msg.NSetRQ.RequestedSOPClassUID, mpps.c_str(), DIC_UI_LEN + 1);
        OFStandard::strlcpy(set.msg.NSetRQ.RequestedSOPInstanceUID, uid, DIC_UI_LEN + 1);
        set.msg.NSetRQ.DataSetType = DIMSE_DATASET_PRESENT;
        T_DIMSE_Message setResponse{};
        EXPECT_TRUE(scu.request(mpps, set, &changed, setResponse).good());
        scu.release();
        return {responseStatus(createResponse), responseStatus(setResponse)};
    }

    std::unique_ptr<Hl7Interface> hl7;
};

}  // namespace

TEST_P(Hl7ManagerTest, TheManagerFollowsAHostAddedChangedRemovedAndAddedAgain)
{
    // Each stage waits for the port before it goes on, and an answered order then shows that the
    // worker behind the port really handles messages.
    HL7Settings& settings = *HL7Settings::instance();
    Hl7HostSettings host = serverHost(hl7Port);
    ASSERT_TRUE(settings.saveHost(host));
    ASSERT_TRUE(waitUntilPortTaken(hl7Port));
    EXPECT_EQ(fieldOf(answerOfNewOrder(hl7Port), "ORC", 1), "OK");

    const quint16 otherPort = freeTcpPort();
    host.port = otherPort;
    ASSERT_TRUE(settings.saveHost(host));
    ASSERT_TRUE(waitUntilPortTaken(otherPort));
    EXPECT_TRUE(waitUntil([&] { return portFree(hl7Port); })) << "the replaced worker no longer listens";
    EXPECT_EQ(fieldOf(answerOfNewOrder(otherPort), "ORC", 1), "OK");

    host.enabled = false;
    ASSERT_TRUE(settings.saveHost(host));
    EXPECT_TRUE(waitUntil([&] { return portFree(otherPort); })) << "a disabled host stops";

    // The host is removed while disabled and then saved again from the same object, so this start
    // follows a stop and a removal, not a plain change of port.
    ASSERT_TRUE(settings.removeHost(host.id));
    host.enabled = true;
    ASSERT_TRUE(settings.saveHost(host));
    ASSERT_TRUE(waitUntilPortTaken(otherPort)) << "a host added again gets a worker on a running thread";
    EXPECT_EQ(fieldOf(answerOfNewOrder(otherPort), "ORC", 1), "OK");

    ASSERT_TRUE(settings.removeHost(host.id));
    EXPECT_TRUE(waitUntil([&] { return portFree(otherPort); })) << "a removed host stops";
}

// Changed and removed at once, as an administrator clicking through the settings does: nothing of
// the host keeps listening or takes orders, whichever step its worker had reached.
TEST_P(Hl7ManagerTest, AHostMovedToAnotherPortAndRemovedServesNeither)
{
    HL7Settings& settings = *HL7Settings::instance();
    // The cycles stop the host at different points. Cycles 0, 2 and 4 have an order served on the
    // first port, cycles 1 and 4 give the second port time to open, and cycles 3 and 5 change and
    // remove the host without any wait.
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE(cycle);
        const quint16 firstPort = freeTcpPort();
        Hl7HostSettings host = serverHost(firstPort);
        ASSERT_TRUE(settings.saveHost(host));
        Hl7TestPeer served;
        if (cycle % 2 == 0) {
            ASSERT_TRUE(waitUntilPortTaken(firstPort));
            ASSERT_TRUE(served.connectTo(firstPort));
            served.send(newOmgOrder("served"));
            ASSERT_TRUE(served.next().has_value());
        }
        host.port = freeTcpPort();
        ASSERT_TRUE(settings.saveHost(host));
        // The result is left unchecked: the wait only lets the worker get further before the
        // removal, and the checks below hold either way.
        if (cycle % 3 == 1)
            waitUntilPortTaken(host.port, 2000);
        ASSERT_TRUE(settings.removeHost(host.id));

        if (cycle % 2 == 0) {
            EXPECT_TRUE(served.waitClosed(5000)) << "the connections of the old settings end";
        }
        EXPECT_TRUE(waitUntil([&] { return portFree(firstPort) && portFree(host.port); }, 5000));
        Hl7TestPeer late;
        // A refused connection is fine here. If something does accept it, the order must stay
        // unanswered for half a second.
        if (late.connectTo(firstPort)) {
            late.send(newOmgOrder("late"));
            EXPECT_FALSE(late.next(500).has_value()) << "an order to the old port is answered";
        }
    }
    // Only cycles 0, 2 and 4 placed an order that was served, which makes three; a late order
    // taken without an answer would raise the count.
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 3);
}

TEST_P(Hl7ManagerTest, PerformedStepsOfAnOrderAreReportedToItsHost)
{
    Hl7HostSettings host = serverHost(hl7Port);
    ASSERT_TRUE(HL7Settings::instance()->saveHost(host));
    ASSERT_TRUE(waitUntilPortTaken(hl7Port));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    peer.send(newOmgOrder());
    const QByteArray answer = peer.next().value_or(QByteArray());
    ASSERT_EQ(fieldOf(answer, "ORC", 1), "OK");

    // Zero is the DIMSE status for success, expected from the N-CREATE and from the N-SET.
    EXPECT_EQ(performStep(answer, "COMPLETED"), std::make_pair(Uint16(0), Uint16(0)));
    for (const QByteArray status : {"IP", "CM"}) {
        const std::optional<QByteArray> report = peer.next();
        ASSERT_TRUE(report.has_value()) << status.constData();
        EXPECT_EQ(fieldOf(*report, "MSH", 9), "OMG^O19^OMG_O19");
        EXPECT_EQ(fieldOf(*report, "MSH", 5), "HIS");
        EXPECT_EQ(fieldOf(*report, "ORC", 1), "SC");
        EXPECT_EQ(fieldOf(*report, "ORC", 5), status);
        EXPECT_EQ(fieldOf(*report, "ORC", 3), fieldOf(answer, "ORC", 3));
        EXPECT_EQ(fieldOf(*report, "OBR", 20), fieldOf(answer, "OBR", 20));
        EXPECT_EQ(fieldOf(*report, "ZDS", 1).split('^').value(0), fieldOf(answer, "ZDS", 1).split('^').value(0));
        // The start 20240306 and 101700 sent in the N-CREATE gives 202403061017 once cut to
        // minutes. The second report must show it too, although its N-SET brought only an end
        // time.
        EXPECT_EQ(fieldOf(*report, "TQ1", 7).left(12), "202403061017") << "the performed start";
        // The next status message waits for this one's acknowledgement.
        peer.send(acknowledgementOf(*report, false));
    }
    EXPECT_TRUE(waitUntil([&] { return db->rowCount(QStringLiteral("HL7_EVENT")) == 0; }));
    EXPECT_TRUE(waitUntil([&] { return db->rowCount(QStringLiteral("HL7_FOR_SEND")) == 0; }));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER")).toInt(), 4);
}

// Receivers that acknowledge everything they get, the order's answer and any acknowledgement
// included: with a bare ACK as 2.3.1 systems write it, or with ACK^O19^ACK asking to be
// acknowledged in turn. Each message the system sends is acknowledged once, no acknowledgement is
// answered, and every queued message leaves the queue as sent.
TEST_P(Hl7ManagerTest, StatusMessagesAreAcknowledgedOnceAndAcknowledgementsNeverAnswered)
{
    ASSERT_TRUE(HL7Settings::instance()->saveHost(serverHost(hl7Port)));
    ASSERT_TRUE(waitUntilPortTaken(hl7Port));
    const struct {
        const char* name;
        bool bare;
    } receivers[] = {
        {"bare ACK", true},
        {"ACK^O19^ACK asking for a commit acknowledgement", false},
    };
    for (const auto& receiver : receivers) {
        SCOPED_TRACE(receiver.name);
        Hl7TestPeer peer;
        ASSERT_TRUE(peer.connectTo(hl7Port));
        peer.send(newOmgOrder(QByteArray("ctl-") + receiver.name));
        const QByteArray answer = peer.next().value_or(QByteArray());
        ASSERT_EQ(fieldOf(answer, "ORC", 1), "OK");
        // The order's answer is acknowledged before the step is performed, so a reply to that
        // acknowledgement would be counted among the messages below.
        peer.send(acknowledgementOf(answer, receiver.bare));
        EXPECT_EQ(performStep(answer, "COMPLETED"), std::make_pair(Uint16(0), Uint16(0)));

        QList<QByteArray> received;
        // Takes one message, keeps it and acknowledges it; false means that the time ran out,
        // which ends the loops below.
        const auto acknowledgeNext = [&](int timeoutMs) {
            const std::optional<QByteArray> message = peer.next(timeoutMs);
            if (message) {
                received << *message;
                peer.send(acknowledgementOf(*message, receiver.bare));
            }
            return message.has_value();
        };
        // The two expected messages get up to ten seconds each. After them one silent second ends
        // the second loop, so a good run stops at two.
        while (received.size() < 2 && acknowledgeNext(10000)) { }
        // Anything more would be an answer to an acknowledgement; ten of them show a loop.
        while (received.size() < 10 && acknowledgeNext(1000)) { }
        // An ASSERT, because the lines below index both entries.
        ASSERT_EQ(received.size(), 2) << "the two status messages and nothing else";
        EXPECT_EQ(fieldOf(received[0], "ORC", 5), "IP");
        EXPECT_EQ(fieldOf(received[1], "ORC", 5), "CM");
        EXPECT_TRUE(waitUntil([&] { return db->rowCount(QStringLiteral("HL7_FOR_SEND")) == 0; }))
            << "the status messages are sent";
        EXPECT_EQ(db->rowCount(QStringLiteral("HL7_EVENT")), 0);
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(Hl7ManagerTest);
