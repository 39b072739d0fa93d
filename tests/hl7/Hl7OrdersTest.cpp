/*
 * Drives one HL7 worker over real MLLP connections and checks what it answers, what it stores and
 * what a worklist query then finds. Most tests start the worker for a host, connect a peer, send a
 * variation of one standard order and compare fields of the answer with database rows. Refusals
 * are checked in both directions: the answer names the field and the error code, and the tables
 * show that nothing was stored. Other tests cover framing, the direction of the connection,
 * reconnecting and an answer whose connection has gone. Worker options have to be set before the
 * worker is started.
 */
#include "Hl7HostFixture.h"

#include "dimse/DcmtkTool.h"
#include "dimse/StoreServiceSetup.h"
#include "support/FreePort.h"
#include "support/LockWaits.h"
#include "support/LogCapture.h"
#include "support/TestDatasets.h"
#include "support/WaitFor.h"

#include <QDateTime>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryFile>

namespace {

using Hl7OrdersTest = Hl7HostFixture;

// The answer to a message, after a check that its last segment ends like every other.
QByteArray answerTo(Hl7TestPeer& peer, const QByteArray& message)
{
    // A missing answer turns into an empty array, which fails the check on the closing carriage
    // return, so a timeout is reported here as well as in the caller's own checks.
    peer.send(message);
    const QByteArray answer = peer.next().value_or(QByteArray());
    EXPECT_TRUE(answer.endsWith('\r')) << answer.toStdString();
    return answer;
}

// The order response to a new order, after a check that it says OK.
QByteArray placedOrder(Hl7TestPeer& peer, const QByteArray& controlId = "ctl-1")
{
    // The checks do not stop the test: the answer is returned even when it is a refusal, and the
    // caller's later checks then fail on it.
    const QByteArray answer = answerTo(peer, Hl7HostFixture::newOmgOrder(controlId));
    EXPECT_EQ(fieldOf(answer, "MSH", 9), "ORG^O20^ORG_O20");
    EXPECT_EQ(fieldOf(answer, "ORC", 1), "OK");
    return answer;
}

// The new order as an OMI, its IPC giving the study instance UID.
QByteArray omiOrder(const QByteArray& controlId, const QByteArray& studyUid)
{
    // The leading carriage return parts the new segment from the order's last one. The study UID
    // stands in IPC-3, after the accession number and the procedure ID, which is why a refused UID
    // is reported at IPC^1^3.
    return withField(Hl7HostFixture::newOmgOrder(controlId), "MSH", 9, "OMI^O23^OMI_O23") + "\rIPC|ACC-9|RP-9|"
        + studyUid + "|SPS-9|CT";
}

// Keeps every other connection from queueing an outgoing message while it is held.
class LockedOutgoingQueue {
public:
    explicit LockedOutgoingQueue(SqlDialect dialect) : m_dialect(dialect)
    {
        // PostgreSQL keeps a table lock only until the end of a transaction, so one is opened
        // first and left open. EXCLUSIVE mode holds back writes of other connections but still
        // lets them read.
        if (m_dialect == SqlDialect::Postgres) {
            EXPECT_TRUE(m_connection.transaction());
            EXPECT_TRUE(m_connection.query().exec(QStringLiteral("LOCK TABLE HL7_FOR_SEND IN EXCLUSIVE MODE")));
            return;
        }
        // This lock belongs to the session and lasts until UNLOCK TABLES. It holds back reads of
        // other connections too, so a row count on this table from another connection would wait
        // as long as the lock is held.
        EXPECT_TRUE(m_connection.query().exec(QStringLiteral("LOCK TABLES HL7_FOR_SEND WRITE")));
    }
    ~LockedOutgoingQueue()
    {
        // The rollback ends the transaction and with it the lock; nothing was written that could
        // be lost.
        if (m_dialect == SqlDialect::Postgres)
            m_connection.rollback();
        else
            m_connection.query().exec(QStringLiteral("UNLOCK TABLES"));
    }

private:
    SqlDialect m_dialect;
    // The lock belongs to this connection, which therefore has to live as long as the object and
    // must not be one that the worker writes through.
    SqlConnection m_connection;
};

}  // namespace

TEST_P(Hl7OrdersTest, ANewOrderBecomesAWorklistEntryAndIsAnsweredWithItsIds)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    const QByteArray answer = placedOrder(peer);
    EXPECT_EQ(fieldOf(answer, "MSA", 1), "AA");
    EXPECT_EQ(fieldOf(answer, "MSA", 2), "ctl-1");
    // The answer goes back to the sending application, so the order's sender HIS turns up as the
    // receiver in MSH-5.
    EXPECT_EQ(fieldOf(answer, "MSH", 5), "HIS");

    // The answer carries three ids, each checked against its row: ORC-3 is the key of HL7_ORDER,
    // OBR-3 the worklist procedure which that row points to, and OBR-20 the scheduled step.
    const QString orderId = QString::fromLatin1(fieldOf(answer, "ORC", 3));
    const QString procedureId = QString::fromLatin1(fieldOf(answer, "OBR", 3));
    const QString stepId = QString::fromLatin1(fieldOf(answer, "OBR", 20));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT ID_MWL FROM HL7_ORDER WHERE ID = ?"), {orderId}).toString(),
              procedureId);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT SENDER_NAME FROM HL7_ORDER WHERE ID = ?"), {orderId}).toString(),
              QStringLiteral("HIS"));
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER WHERE ID = ?"), {orderId}).toInt(), 1);
    // The prefix is DCMTK's root for study UIDs, which shows that the UID was generated on the
    // receiving side.
    const QString studyUid = QString::fromLatin1(fieldOf(answer, "ZDS", 1).split('^').value(0));
    EXPECT_TRUE(studyUid.startsWith(QStringLiteral("1.2.276.0.7230010.3.1.2."))) << studyUid.toStdString();
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT START_TIME FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = ?"), {stepId})
                  .toString(),
              QStringLiteral("101530.250"))
        << "the start time is stored as DICOM TM";
    // The row goes some time after the peer has read the answer, hence the wait instead of a
    // direct check.
    EXPECT_TRUE(waitUntil([&] { return db->rowCount(QStringLiteral("HL7_FOR_SEND")) == 0; }))
        << "the written answer leaves the queue";

    // One query finds the entry by patient ID and compares the step ID, the other finds it by the
    // generated study UID and compares the start time. Both have to lead to the same step.
    EXPECT_EQ(findWorklist({QStringLiteral("PatientID=P-77"), QStringLiteral("ScheduledProcedureStepSequence[0]")}),
              QStringList{stepId});
    EXPECT_EQ(findWorklist({QStringLiteral("StudyInstanceUID=") + studyUid,
                            QStringLiteral("ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartTime")},
                           DCM_ScheduledProcedureStepStartTime),
              QStringList{QStringLiteral("101530.250")});
}

TEST_P(Hl7OrdersTest, CancelAndDiscontinueChangeTheStepOnlyForTheOrdersSender)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    const QByteArray first = placedOrder(peer, "ctl-a");
    const QByteArray second = placedOrder(peer, "ctl-b");
    // Reads the state from the database, so a refusal that still changed the step would be
    // noticed.
    const auto stepStatus = [&](const QByteArray& answer) {
        return db
            ->scalar(QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = ?"),
                     {QString::fromLatin1(fieldOf(answer, "OBR", 20))})
            .toString();
    };
    // The cases run in this order and build on each other: "cancel again" and the discontinue of a
    // canceled order need the cancel before them. A new case has to go where the state it expects
    // has been reached. CR and DR confirm a request, UC and UD refuse it, and each refusal leaves
    // the step as it was.
    const struct {
        const char* name;
        QByteArray request;
        QByteArray answerControl;
        QByteArray ackCode;
        // The order whose step is looked up after the request. It is a reference to one of the two
        // answers above, which outlive the table.
        const QByteArray& order;
        QString stepStatus;
    } cases[] = {
        {"cancel naming the order by its placer number alone",
         withField(withField(withField(orderChange(first, "CA"), "ORC", 3, ""), "OBR", 3, ""), "OBR", 20, ""), "UC",
         "AE", first, "SCHEDULED"},
        {"cancel by another client of the host", orderChange(first, "CA", "RIS"), "UC", "AE", first, "SCHEDULED"},
        {"cancel by the sender", orderChange(first, "CA"), "CR", "AA", first, "CANCELED"},
        {"cancel again", orderChange(first, "CA"), "CR", "AA", first, "CANCELED"},
        {"discontinue of a canceled order", orderChange(first, "DC"), "UD", "AE", first, "CANCELED"},
        {"discontinue by another client", orderChange(second, "DC", "RIS"), "UD", "AE", second, "SCHEDULED"},
        {"discontinue with the ids of another order", withField(orderChange(second, "DC"), "OBR", 3, "999999"), "UD",
         "AE", second, "SCHEDULED"},
        {"discontinue by the sender", orderChange(second, "DC"), "DR", "AA", second, "DISCONTINUED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answer = answerTo(peer, c.request);
        EXPECT_EQ(fieldOf(answer, "ORC", 1), c.answerControl);
        EXPECT_EQ(fieldOf(answer, "MSA", 1), c.ackCode);
        // Both sides are truth values: the error code must be empty exactly when the
        // acknowledgement is AA.
        EXPECT_EQ(fieldOf(answer, "ERR", 3).isEmpty(), c.ackCode == "AA") << "every refusal says why in an ERR";
        EXPECT_EQ(stepStatus(c.order), c.stepStatus);
    }
    // Here only ORC-3 is blanked, while the ids in OBR stay. The request is refused all the same,
    // so the other ids do not stand in for the order number.
    const QByteArray unknown = answerTo(peer, withField(orderChange(first, "CA"), "ORC", 3, ""));
    EXPECT_EQ(fieldOf(unknown, "ERR", 2), "ORC^1^3") << "the order is known by the number it was answered with";
    EXPECT_EQ(fieldOf(unknown, "ERR", 3).left(3), "204");
    // The first order stands at 5 after its cancel, and neither the repeated cancel nor the
    // refused requests after it moved it. The second stands at 6 after its discontinue.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER WHERE ID = ?"),
                         {QString::fromLatin1(fieldOf(first, "ORC", 3))})
                  .toInt(),
              5);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STATUS FROM HL7_ORDER WHERE ID = ?"),
                         {QString::fromLatin1(fieldOf(second, "ORC", 3))})
                  .toInt(),
              6);
}

TEST_P(Hl7OrdersTest, MessagesSplitOverReadsOrSharingOneReadAreEachHandled)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    const QByteArray whole = Hl7TestPeer::framed(newOmgOrder("split"));
    // The first 40 bytes hold the start of the frame but not its end, so the worker has to keep
    // them and join them with the next read.
    peer.sendRaw(whole.left(40));
    EXPECT_FALSE(peer.next(300).has_value()) << "nothing is answered before the end block";
    peer.sendRaw(whole.mid(40));
    const std::optional<QByteArray> split = peer.next();
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(fieldOf(*split, "MSA", 2), "split");

    // Both frames go out in one write, so one read may deliver them together. A worker that
    // handled one frame per read would leave the second unanswered until more data came.
    peer.sendRaw(Hl7TestPeer::framed(newOmgOrder("one")) + Hl7TestPeer::framed(newOmgOrder("two")));
    const std::optional<QByteArray> one = peer.next();
    const std::optional<QByteArray> two = peer.next();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(fieldOf(*one, "MSA", 2), "one");
    EXPECT_EQ(fieldOf(*two, "MSA", 2), "two");
    // One split order and two joined ones make three: no message was lost or taken twice.
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 3);
}

TEST_P(Hl7OrdersTest, UnknownSendersBadBytesAndEndlessFramesDoNotReachTheWorklist)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));

    // MSH-3 names the sending application. A refusal over the header comes back as CE, unlike one
    // over the order's content, which the other tests see as AE.
    peer.send(withField(newOmgOrder("stranger"), "MSH", 3, "LAB"));
    const std::optional<QByteArray> refusal = peer.next();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(fieldOf(*refusal, "MSA", 1), "CE") << "the order asked for acknowledgements of the enhanced mode";
    EXPECT_EQ(fieldOf(*refusal, "ERR", 3).left(3), "207");

    // A frame without a header cannot be answered: its connection ends instead of waiting on.
    peer.send("this is no HL7");
    EXPECT_TRUE(peer.waitClosed()) << "a frame that is no HL7 message ends the connection";
    Hl7TestPeer after;
    ASSERT_TRUE(after.connectTo(hl7Port));
    placedOrder(after, "after-noise");
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 1);

    // The byte 0x0B opens an MLLP frame, and 70 * 1024 = 71680 bytes follow without an end block.
    // Without a limit the worker would go on collecting and wait for an end that never comes.
    after.sendRaw(QByteArray("\x0B", 1) + QByteArray(70 * 1024, 'x'));
    EXPECT_TRUE(after.waitClosed()) << "a frame past the receive limit ends the connection";

    // A new connection shows that only the offending one was ended and the worker still listens.
    Hl7TestPeer next;
    ASSERT_TRUE(next.connectTo(hl7Port));
    placedOrder(next, "still-serving");
}

// Orders sent by an independent MLLP client (python3-hl7's mllp_send): their patients are found in
// the worklist by the exact names given, and an order with a value the tables do not know is
// answered with the error and the field to fix.
TEST_P(Hl7OrdersTest, OrdersFromAnIndependentSenderAreFoundByTheirExactNames)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    // This ORM has no TQ1 segment; its start time stands in the fourth component of ORC-7 instead.
    const QByteArray orm
        = "MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081500||ORM^O01|orm-1|P|2.5.1||||AL\r"
          "PID|1||P-81^^^CLINIC^MR||HL7^ORM^ONE||19851224|F\r"
          "PV1|1|I|WARD1^101^A\r"
          "ORC|NW|ORD-81^HIS|||SC||^^^20240306101530^^R||20240305081500\r"
          "OBR|1|ORD-81^HIS||XRCHEST^Chest X-ray^L|||||||||||||||ACC-81|||||CT";
    // Name and patient ID both differ from those of the other orders, so each query below can
    // match one patient only.
    const QByteArray omg = withField(withField(newOmgOrder("omg-2"), "PID", 5, "HL7^OMG^TWO"), "PID", 3, "P-82");
    const QByteArray unknownModality = withField(withField(newOmgOrder("bad-3"), "OBR", 24, "MR"), "PID", 5, "HL7^BAD");
    QTemporaryFile messages;
    ASSERT_TRUE(messages.open());
    // The tool reads a text file with one segment per line, so carriage returns become line feeds;
    // --loose tells it to accept that form.
    for (const QByteArray& message : {orm, omg, unknownModality})
        messages.write(QByteArray(message).replace('\r', '\n') + '\n');
    // Another process reads the file, so the buffered bytes have to be written out before it
    // starts.
    messages.flush();

    QProcess sender;
    sender.start(QStringLiteral("mllp_send"),
                 {QStringLiteral("--loose"), QStringLiteral("--file"), messages.fileName(), QStringLiteral("--port"),
                  QString::number(hl7Port), QStringLiteral("127.0.0.1")});
    // This also fails when the tool cannot be started, for instance because it is not installed.
    ASSERT_TRUE(sender.waitForFinished(60000));
    ASSERT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
    // Segments within an answer are parted by carriage returns, so splitting at line feeds gives
    // one piece per answer, in the order sent. A line feed at the end adds an empty piece, hence
    // at least three and not exactly three.
    const QList<QByteArray> answers = sender.readAllStandardOutput().split('\n');
    ASSERT_GE(answers.size(), 3);
    EXPECT_EQ(fieldOf(answers[0], "MSA", 1), "AA") << answers[0].toStdString();
    EXPECT_EQ(fieldOf(answers[1], "MSA", 1), "AA") << answers[1].toStdString();
    const QByteArray& refusal = answers[2];
    EXPECT_EQ(fieldOf(refusal, "MSA", 1), "AE") << refusal.toStdString();
    EXPECT_EQ(fieldOf(refusal, "ORC", 1), "UA") << refusal.toStdString();
    // ERR-2 gives the place as segment, occurrence and field, so OBR-24 reads OBR^1^24; parts 0
    // and 2 are compared.
    EXPECT_EQ(fieldOf(refusal, "ERR", 2).split('^').value(0), "OBR") << refusal.toStdString();
    EXPECT_EQ(fieldOf(refusal, "ERR", 2).split('^').value(2), "24") << refusal.toStdString();
    EXPECT_EQ(fieldOf(refusal, "ERR", 3).left(3), "103") << refusal.toStdString();

    EXPECT_EQ(db->scalar(QStringLiteral("SELECT PATIENT_NAME FROM DICOM_REQUESTED_PROC WHERE PID = 'P-81'")).toString(),
              QStringLiteral("HL7^ORM^ONE"));
    const QString nameKey = QStringLiteral("PatientName=");
    EXPECT_EQ(findWorklist({nameKey + QStringLiteral("HL7^ORM^ONE"), QStringLiteral("PatientID")}, DCM_PatientID),
              QStringList{QStringLiteral("P-81")});
    EXPECT_EQ(findWorklist({nameKey + QStringLiteral("HL7^OMG^TWO"), QStringLiteral("PatientID")}, DCM_PatientID),
              QStringList{QStringLiteral("P-82")});
    EXPECT_EQ(findWorklist({nameKey + QStringLiteral("HL7^ORM^ONE^^"), QStringLiteral("PatientID")}, DCM_PatientID),
              QStringList{QStringLiteral("P-81")})
        << "trailing empty components of the key carry nothing either";
    // The wildcard would find the third patient under any ending of the name, so an empty result
    // shows that the refused order left no entry.
    EXPECT_TRUE(
        findWorklist({nameKey + QStringLiteral("HL7^BAD*"), QStringLiteral("PatientID")}, DCM_PatientID).isEmpty());
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 2);
}

// HL7 escapes a backslash as \E\; in DICOM a backslash would part the values, so the worklist
// gets a slash in its place and keeps each name, description and code one value.
TEST_P(Hl7OrdersTest, AnEscapedBackslashStaysInsideOneWorklistValue)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    // The doubled backslashes are C++ escapes: the name goes out as BACK\E\SLASH, which stands for
    // BACK\SLASH.
    QByteArray order = withField(newOmgOrder("escaped"), "PID", 5, "BACK\\E\\SLASH^BEN");
    order = withField(order, "OBR", 4, "XR\\E\\1^Chest\\E\\Lung^L");
    order = withField(order, "OBR", 44, "P\\E\\7^Knee\\E\\Hip^L");
    const QByteArray answer = answerTo(peer, order);
    ASSERT_EQ(fieldOf(answer, "MSA", 1), "AA") << answer.toStdString();
    EXPECT_EQ(fieldOf(answer, "PID", 5), "BACK\\E\\SLASH^BEN") << "the answer gives the name back as sent";

    // OBR-4 and OBR-44 carry different texts so that a mix-up would show: the step's description
    // comes from OBR-4, the requested procedure's code and description from OBR-44.
    const struct {
        const char* key;
        DcmTagKey tag;
        const char* value;
    } values[] = {
        {"PatientName", DCM_PatientName, "BACK/SLASH^BEN"},
        {"RequestedProcedureDescription", DCM_RequestedProcedureDescription, "Knee/Hip"},
        {"RequestedProcedureCodeSequence[0].CodeValue", DCM_CodeValue, "P/7"},
        {"ScheduledProcedureStepSequence[0].ScheduledProcedureStepDescription", DCM_ScheduledProcedureStepDescription,
         "Chest/Lung"},
    };
    // Each query asks for its one key next to the patient ID. A value split at the backslash would
    // differ from the single expected string.
    for (const auto& v : values) {
        EXPECT_EQ(findWorklist({QStringLiteral("PatientID=P-77"), QString::fromLatin1(v.key)}, v.tag),
                  QStringList{QString::fromLatin1(v.value)})
            << v.key;
    }
}

// The order's study instance UID and the stored objects' UIDs follow one rule: an order whose
// UID the store would refuse is refused itself, with the field to fix, and stays out of the
// worklist; storescu of an object with that UID is refused too, and one with a valid UID is taken.
TEST_P(Hl7OrdersTest, OrderAndStoreRefuseTheSameInvalidStudyUids)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    const quint16 storePort = freeTcpPort();
    RunningStoreService store(storePort, peers);
    ASSERT_TRUE(store.listening());
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    const QByteArray omg = newOmgOrder("omg-zds");
    // The ZDS segment is put in front of TQ1 instead of at the end of the message. The position
    // points at the carriage return before TQ1, so the rest of the message still starts with its
    // separator.
    const int tq1 = omg.indexOf("\rTQ1|");
    const auto omgWith = [&](const QByteArray& uid) { return omg.left(tq1) + "\rZDS|" + uid + omg.mid(tq1); };
    // Stores a CT object with the given study UID through the real storescu tool and returns what
    // it printed. The -v option is needed, because the checks look for the response line in that
    // output.
    const auto storescu = [&](const QByteArray& studyUid, const QString& name) {
        std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
        ct->putAndInsertString(DCM_StudyInstanceUID, studyUid.constData());
        const QString file = dir.filePath(name);
        EXPECT_TRUE(TestDatasets::save(*ct, file));
        return runTool(QStringLiteral("storescu"),
                       {QStringLiteral("-v"), QStringLiteral("-aet"), QStringLiteral("MODALITY"),
                        QStringLiteral("-aec"), QStringLiteral("PACS_TEST"), QStringLiteral("127.0.0.1"),
                        QString::number(storePort), file})
            .output;
    };
    // Each row breaks one rule for UIDs. The second is 23 characters of prefix and 42 sevens, 65
    // in all, one more than DICOM allows.
    const struct {
        const char* name;
        QByteArray uid;
    } invalid[] = {
        {"a letter", "1.2.826.0.1.3680043.99.558.A5.9"},
        {"65 characters", "1.2.826.0.1.3680043.99." + QByteArray(42, '7')},
        {"an empty group", "1.2.826..9"},
        {"a trailing dot", "1.2.826.0.1.9."},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.name);
        // Every UID is tried in both places an order can give it, IPC-3 of an OMI and ZDS-1 of an
        // OMG, and the error has to name the place that was used.
        for (const auto& [order, place] : {std::pair{omiOrder("omi-bad", c.uid), QByteArray("IPC^1^3")},
                                           std::pair{omgWith(c.uid), QByteArray("ZDS^1^1")}}) {
            const QByteArray answer = answerTo(peer, order);
            EXPECT_EQ(fieldOf(answer, "MSA", 1), "AE") << answer.toStdString();
            EXPECT_EQ(fieldOf(answer, "ORC", 1), "UA");
            EXPECT_EQ(fieldOf(answer, "ERR", 2), place);
            EXPECT_EQ(fieldOf(answer, "ERR", 3).left(3), "102");
        }
        const QString sent = storescu(c.uid, QStringLiteral("invalid.dcm"));
        // A response has to be there before its lack of success counts. Without this check a store
        // that was never reached would pass as a refusal.
        EXPECT_TRUE(sent.contains(QStringLiteral("Received Store Response"))) << sent.toStdString();
        EXPECT_FALSE(sent.contains(QStringLiteral("Received Store Response (Success)"))) << sent.toStdString();
    }
    // Four bad UIDs gave eight orders and four stores, and none of them may have left a row.
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STUDIES")), 0);

    // A group of 0 and a counter padded with zeros, as devices write them, are taken by both.
    const QByteArray valid = "1.2.826.0.1.3680043.99.1101.0.000010";
    EXPECT_EQ(fieldOf(answerTo(peer, omiOrder("omi-good", valid)), "MSA", 1), "AA");
    EXPECT_TRUE(
        storescu(valid, QStringLiteral("valid.dcm")).contains(QStringLiteral("Received Store Response (Success)")));
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 1);
    EXPECT_EQ(
        findWorklist({QStringLiteral("StudyInstanceUID"), QStringLiteral("PatientID=P-77")}, DCM_StudyInstanceUID),
        QStringList{QString::fromLatin1(valid)});
    // The store keeps the same text that the worklist hands out, zeros included, so the study can
    // be matched to its order.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STUDY_UID FROM DICOM_STUDIES")).toString(), QString::fromLatin1(valid));
}

// A text the worklist finds its entries by follows one rule on both databases: a NUL inside it
// refuses the order with the field to fix and stores nothing, while NUL bytes that only pad the
// end of a value are dropped and the order is taken.
TEST_P(Hl7OrdersTest, ANulInsideAnIndexedTextIsRefusedAndNulPaddingIsDropped)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    // Built from a count and a character, because a NUL in a string literal would end the text
    // there.
    const QByteArray nul(1, '\0');
    const QByteArray omg = newOmgOrder("omg-nul");
    const QByteArray omi = omiOrder("omi-nul", "1.2.826.0.1.3680043.99.5");
    // The place names the field and not the component, so a NUL in the family name and one in the
    // given name both give PID^1^5. An ID of NUL bytes only has nothing left once padding is
    // dropped, and it is refused as well.
    const struct {
        const char* name;
        QByteArray order;
        QByteArray place;
    } refused[] = {
        {"patient's name", withField(omg, "PID", 5, "MULLER" + nul + "X^ANNA"), "PID^1^5"},
        {"patient's given name", withField(omg, "PID", 5, "MULLER^AN" + nul + "NA"), "PID^1^5"},
        {"patient ID", withField(omg, "PID", 3, "P-77" + nul + "B^^^CLINIC^MR"), "PID^1^3"},
        {"patient ID of NUL bytes only", withField(omg, "PID", 3, nul + nul + "^^^CLINIC^MR"), "PID^1^3"},
        {"accession number", withField(omg, "OBR", 18, "ACC" + nul + "9"), "OBR^1^18"},
        {"admission ID", withField(omg, "PV1", 19, "V" + nul + "1"), "PV1^1^19"},
        {"accession number of an OMI", withField(omi, "IPC", 1, "ACC" + nul + "9"), "IPC^1^1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const QByteArray answer = answerTo(peer, c.order);
        EXPECT_EQ(fieldOf(answer, "MSA", 1), "AE") << answer.toStdString();
        EXPECT_EQ(fieldOf(answer, "ORC", 1), "UA");
        EXPECT_EQ(fieldOf(answer, "ERR", 2), c.place);
        EXPECT_EQ(fieldOf(answer, "ERR", 3).left(3), "102");
    }
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0);

    // The padding stands at the end of a whole field in PID-5, but in PID-3 at the end of the
    // first component, before its separator. It therefore has to be dropped from each component
    // and not only from the field.
    QByteArray padded = withField(omg, "PID", 5, "MULLER^ANNA" + nul + nul);
    padded = withField(padded, "PID", 3, "P-78" + nul + "^^^CLINIC^MR");
    padded = withField(padded, "OBR", 18, "ACC-78" + nul);
    const QByteArray answer = answerTo(peer, padded);
    EXPECT_EQ(fieldOf(answer, "MSA", 1), "AA") << answer.toStdString();
    EXPECT_EQ(findWorklist({QStringLiteral("PatientID=P-78"), QStringLiteral("AccessionNumber=ACC-78"),
                            QStringLiteral("PatientName")},
                           DCM_PatientName),
              QStringList{QStringLiteral("MULLER^ANNA")});
    // The stored copy of the message must be free of NUL characters too, not only the values taken
    // out of it.
    EXPECT_FALSE(db->scalar(QStringLiteral("SELECT RAW_MSG FROM HL7_ORDER")).toString().contains(QChar::Null));
}

// Spaces and NUL bytes that pad the end of the patient ID, in any mix, are dropped as the store
// drops them, so the worklist finds the order by the ID without them; a NUL inside still refuses
// the order.
TEST_P(Hl7OrdersTest, SpacesAndNulsPaddingAPatientIdAreDropped)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    const QByteArray nul(1, '\0');
    const struct {
        const char* name;
        QByteArray id;
    } padded[] = {
        {"space, NUL", "PZ4 " + nul},
        {"NUL, space", "PZ4" + nul + " "},
        {"NUL, space, NUL, space", "PZ4" + nul + " " + nul + " "},
        {"two spaces", "PZ4  "},
    };
    // Counts the accepted orders and also gives each one its own control ID, pad-0 to pad-3.
    int placed = 0;
    for (const auto& c : padded) {
        SCOPED_TRACE(c.name);
        const QByteArray order
            = withField(newOmgOrder("pad-" + QByteArray::number(placed)), "PID", 3, c.id + "^^^CLINIC^MR");
        const QByteArray answer = answerTo(peer, order);
        EXPECT_EQ(fieldOf(answer, "MSA", 1), "AA") << answer.toStdString();
        ++placed;
        // All the orders are for the same patient ID once trimmed, so the query finds one entry
        // more each time, from 1 up to 4. An ID stored with its padding would leave the number
        // behind.
        EXPECT_EQ(
            findWorklist({QStringLiteral("PatientID=PZ4"), QStringLiteral("ScheduledProcedureStepSequence[0]")}).size(),
            placed);
    }
    const QByteArray answer
        = answerTo(peer, withField(newOmgOrder("pad-inside"), "PID", 3, "P" + nul + "Z4^^^CLINIC^MR"));
    EXPECT_EQ(fieldOf(answer, "MSA", 1), "AE") << answer.toStdString();
    EXPECT_EQ(fieldOf(answer, "ERR", 2), "PID^1^3");
    EXPECT_EQ(fieldOf(answer, "ERR", 3).left(3), "102");
    // Still four: the order with the NUL inside the ID was not added.
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), placed);
}

// The character sets of HL7 table 0211 are read with their codecs, and a message dated a little
// ahead of the server's clock is taken; one far ahead is refused at MSH-7.
TEST_P(Hl7OrdersTest, TableCharsetsAndDatesWithinTheClockSkewAreTaken)
{
    // Set before the worker is started with these options. Sixty seconds lie well between the two
    // offsets tried below, 5 and 600.
    workerOptions.clockSkewSeconds = 60;
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer peer;
    ASSERT_TRUE(peer.connectTo(hl7Port));
    // The time is taken when the table is built, some moments before the message is sent. At 600
    // seconds ahead, the time that the earlier cases take cannot bring the date back within the
    // allowed 60.
    const auto ahead = [](int seconds) {
        return QDateTime::currentDateTime().addSecs(seconds).toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1();
    };
    // The name goes in as raw bytes of the character set under test. Without a set, MSH-18 stays
    // as the standard order has it.
    const auto order = [](const QByteArray& id, const QByteArray& name, const QByteArray& charset) {
        const QByteArray text = withField(withField(newOmgOrder("ctl-" + id), "PID", 3, id), "PID", 5, name);
        return charset.isEmpty() ? text : withField(text, "MSH", 18, charset);
    };
    // The same letter is two bytes, C3 BC, in UTF-8 and one byte, FC, in 8859/1; both have to be
    // stored as U+00FC. The UTF-16 row holds plain ASCII bytes, so it is the name of the set in
    // MSH-18 that gets it refused.
    const struct {
        const char* name;
        QByteArray message;
        QByteArray ackCode;
        QString patientName;
        QByteArray errorPlace;
        QByteArray errorCode;
    } cases[] = {
        {"UNICODE UTF-8", order("U8", "M\xC3\xBCller^Anna", "UNICODE UTF-8"), "AA", QStringLiteral("M\u00FCller^Anna"),
         "", ""},
        {"8859/1", order("L1", "M\xFCller^Jan", "8859/1"), "AA", QStringLiteral("M\u00FCller^Jan"), "", ""},
        {"dated 5 s ahead", withField(order("F5", "AHEAD^FIVE", ""), "MSH", 7, ahead(5)), "AA",
         QStringLiteral("AHEAD^FIVE"), "", ""},
        {"dated beyond the skew", withField(order("F9", "AHEAD^FAR", ""), "MSH", 7, ahead(600)), "CE", QString(),
         "MSH^1^7", "103"},
        {"UNICODE UTF-16", order("U16", "WIDE^ONE", "UNICODE UTF-16"), "CE", QString(), "MSH^1^18", "207"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray answer = answerTo(peer, c.message);
        EXPECT_EQ(fieldOf(answer, "MSA", 1), c.ackCode) << answer.toStdString();
        EXPECT_EQ(fieldOf(answer, "ERR", 2), c.errorPlace);
        EXPECT_EQ(fieldOf(answer, "ERR", 3).left(3), c.errorCode);
        // Each case has its own patient ID, so the query sees this case's row alone. For a refused
        // message it finds no row and gives an empty text, which equals the empty name expected.
        const QString id = QString::fromLatin1(fieldOf(c.message, "PID", 3));
        EXPECT_EQ(
            db->scalar(QStringLiteral("SELECT PATIENT_NAME FROM DICOM_REQUESTED_PROC WHERE PID = ?"), {id}).toString(),
            c.patientName);
    }
}

TEST_P(Hl7OrdersTest, ConnectionsFromAnotherAddressAreClosedAtOnce)
{
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    Hl7TestPeer stranger;
    // The second argument is the address that the peer connects from. The TCP connection itself
    // may well succeed, as the worker can judge the address only after accepting it, so the test
    // waits for the close.
    ASSERT_TRUE(stranger.connectTo(hl7Port, QHostAddress(QStringLiteral("127.0.0.2"))));
    EXPECT_TRUE(stranger.waitClosed());
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 0);
}

TEST_P(Hl7OrdersTest, AClientHostIsConnectedToAndReconnectedAfterItClosed)
{
    QTcpServer his;
    // No port is given, so the system picks a free one, which the host settings then take over.
    ASSERT_TRUE(his.listen(QHostAddress::LocalHost));
    Hl7HostSettings host = serverHost(his.serverPort());
    // This turns the direction round: the worker opens the connection and the test plays the
    // listening side. Orders still travel from the test to the worker.
    host.ConnectionType = Hl7HostSettings::TcpClient;
    ASSERT_TRUE(startWorker(host));
    ASSERT_TRUE(his.waitForNewConnection(10000));
    {
        // The peer lives only in this block. Its end closes the connection, which is what makes
        // the worker connect again.
        Hl7TestPeer first(his.nextPendingConnection());
        placedOrder(first, "over-client");
    }
    ASSERT_TRUE(his.waitForNewConnection(10000)) << "the host is connected to again";
    Hl7TestPeer second(his.nextPendingConnection());
    placedOrder(second, "after-reconnect");
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 2);
}

// An answer goes back on the connection that delivered what it answers, or nowhere: a sender that
// closes before its answer is written does not get it later on its next connection, where it would
// take it for the answer to its next message. The answer is dropped with a line naming the order.
TEST_P(Hl7OrdersTest, AnAnswerWhoseConnectionClosedIsDroppedNotSentOnTheNextOne)
{
    // Capturing begins before the worker starts, so the warning cannot slip by before anyone
    // listens.
    const LogCapture log(QStringLiteral("WARN"));
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    {
        // The answer cannot be queued, and so not written, before the sender has gone.
        const LockedOutgoingQueue locked(GetParam());
        // Declared after the lock and so destroyed before it: the connection closes first, and
        // only then can the answer be queued. In the other order the answer might still be written
        // to an open connection.
        Hl7TestPeer gone;
        ASSERT_TRUE(gone.connectTo(hl7Port));
        gone.send(newOmgOrder("ctl-gone"));
        // Waits until the insert of the answer hangs on the lock. By then the order has been
        // handled, so closing the connection now hits the moment between handling and sending.
        ASSERT_TRUE(waitUntil([&] { return statementWaitsForLock(*db, QStringLiteral("INSERT INTO HL7_FOR_SEND%")); }))
            << "the answer waits to be queued";
    }
    EXPECT_TRUE(log.waitFor(QStringLiteral("to message ctl-gone dropped")));

    Hl7TestPeer next;
    ASSERT_TRUE(next.connectTo(hl7Port));
    EXPECT_EQ(fieldOf(answerTo(next, newOmgOrder("ctl-next")), "MSA", 2), "ctl-next");
    // Two silent seconds after its own answer show that the dropped one is not delivered late on
    // this connection.
    const std::optional<QByteArray> more = next.next(2000);
    EXPECT_FALSE(more.has_value()) << "the connection gets its own answer only: " << more.value_or("").toStdString();
    EXPECT_EQ(db->rowCount(QStringLiteral("HL7_ORDER")), 2) << "the order whose answer was dropped is taken";
    EXPECT_TRUE(waitUntil([&] { return db->rowCount(QStringLiteral("HL7_FOR_SEND")) == 0; }))
        << "the dropped answer leaves the queue";
}

// Runs each test above once per database dialect; the lock test reads the current one through
// GetParam().
INSTANTIATE_FOR_BOTH_DIALECTS(Hl7OrdersTest);
