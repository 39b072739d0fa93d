/*
 * Runs three sample orders, an ORM in version 2.3.1 and an OMG and an OMI in 2.5.1, through
 * reading, writing, storage and answering. readMessage is the way in for the tests that parse: it
 * picks the converter of a version and returns the success flag, the message and the immediate
 * answer together. Broken and redated variants are cut from the same samples by line index or text
 * replacement, so changing a sample also moves the segment and field numbers the tests expect.
 * Where the wire text has to make sense to others, a Python HL7 parser reads it.
 */
#include "SegmentParsing.h"
#include "hl7/messages/MessageACK.h"
#include "hl7/encoding/StorageText.h"
#include "hl7/segments/v251/ERR.h"
#include "hl7/messages/OrderMessage.h"
#include "hl7/messages/OrderResponseMessage.h"
#include "hl7/messages/v251/MessageORI.h"
#include "settings/Hl7HostSettings.h"
#include "settings/ServicesSettings.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <random>

using namespace hl7;

namespace {

// Complete orders in the form the writer gives them back, so that reading and writing again
// gives the same bytes.
const QByteArray orm231
    = "MSH|^~\\&|RIS||PACS-HL7-Service1||20240305081500||ORM^O01|MSG1|P|2.3.1|||AL|NE\r"
      "PID|1||PID12345^^^HOSP^MR||Doe^John^Q^Jr^Dr||19700101|M\r"
      "PV1|1|O||||||1234^Smith^Adam|||||||B6||||V0001\r"
      "ORC|NW|ORD1234^RIS|||SC||^^^20240305090000\r"
      "ZDS|1.2.3.4\r"
      "OBR|1|ORD1234^RIS|FIL5678|CTHEAD^CT Head^L|||||||||Allergic|||1234^Smith^Adam||ACC0001||SPS77||||CT\r"
      "OBX|1|NM|29463-7^Body weight^LN||72.5|kg";
// M\F\ller holds an escaped field separator and is read as M|ller. The start time is in TQ1-7
// here, while the ORM above has it in the fourth component of ORC-7.
const QByteArray omg251
    = "MSH|^~\\&|HIS||PACS-HL7-Service1||20240305081500||OMG^O19^OMG_O19|c4d1-77|P|2.5.1|||AL|AL||UTF-8\r"
      "PID|1||P-77^^^CLINIC^MR||M\\F\\ller^Anna||19851224|F\r"
      "PV1|1|I\r"
      "ORC|NW|ORD-9^HIS|||SC|D\r"
      "ZDS|1.2.826.0.1.77\r"
      "TQ1|1||||||20240306100000|20240306110000\r"
      "OBR|1|ORD-9^HIS||XRCHEST^Chest X-ray^L||||||||||||||ACC-9||SPS-9||||RX\r"
      "OBX|1|NM|8302-2^Body height^LN||180|cm";
// Has no ZDS segment: the study UID is in IPC-3. MSH-15 is ER, which asks for a commit answer on
// errors only.
const QByteArray omi251
    = "MSH|^~\\&|HIS||PACS-HL7-Service1||20240305081500||OMI^O23^OMI_O23|ctl-42|T|2.5.1|||ER|NE\r"
      "PID|1||P-88^^^CLINIC^MR||Brien^Sean||19600229|M\r"
      "PV1|1|O\r"
      "ORC|NW|ORD-10^HIS|||SC|D\r"
      "TQ1|1||||||20240307080000\r"
      "OBR|1|ORD-10^HIS||MRKNEE^MR Knee^L\r"
      "IPC|1.2.840.99.1^HIS|1.2.840.99.2|1.2.840.99.3|SPS-1|MR^Magnetic resonance^DCM|P1^Knee protocol^L||LOC1|MR_AE";

struct Order {
    const char* name;
    Version version;
    QByteArray text;
};

const Order orders[]
    = {{"ORM", Version::V2_3_1, orm231}, {"OMG", Version::V2_5_1, omg251}, {"OMI", Version::V2_5_1, omi251}};

// Every segment ends with a carriage return, the last one too.
QByteArray orderMessagesTestFramed(const QByteArray& text)
{
    return '\x0b' + text + "\r\x1c\x0d";
}

// The OMG order dated the given seconds after now, as the server's clock tells it.
QByteArray omgDatedAhead(int seconds)
{
    // The replaced date occurs only in MSH-7, so the timing in TQ1 stays as it is. The sample is
    // copied first because replace() works in place.
    const QByteArray date = QDateTime::currentDateTime().addSecs(seconds).toString("yyyyMMddhhmmss").toLatin1();
    return QByteArray(omg251).replace("20240305081500", date);
}

struct OrderMessagesTestReading {
    bool ok = false;
    std::shared_ptr<Message> message;
    std::shared_ptr<Message> answer;
};

OrderMessagesTestReading readMessage(Version version, const QByteArray& text)
{
    OrderMessagesTestReading reading;
    reading.ok = converterFor(version).parseMessage(text, reading.message, reading.answer);
    return reading;
}

// Drops the start byte and the two end bytes but keeps the carriage return of the last segment: of
// 10 bytes, those at index 1 to 7 remain.
QByteArray unframed(const QByteArray& wire)
{
    return wire.mid(1, wire.size() - 3);
}

// The message's segment ids and fields as the Python HL7 library reads the wire text.
QStringList readByPython(const QByteArray& text)
{
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import hl7, sys\n"
                  "m = hl7.parse(sys.stdin.buffer.read().decode('utf-8'))\n"
                  "for s in m: print(str(s))\n"});
    python.write(text);
    // Closes Python's standard input; its read() waits for the end of input and would otherwise
    // not return.
    python.closeWriteChannel();
    // On failure the error output comes back as the only entry, so the callers' line checks fail
    // and can show the reason.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {QString::fromUtf8(python.readAllStandardError())};
    return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}

TEST(OrderMessages, RecordsHoldTheOrder)
{
    const OrderMessagesTestReading orm = readMessage(Version::V2_3_1, orm231);
    ASSERT_TRUE(orm.ok);
    const auto order = std::dynamic_pointer_cast<OrderMessage>(orm.message);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->orderControl(), OrderControl::NW);
    const PatientInfo patient = order->patientInfo();
    EXPECT_EQ(patient.patientId, "PID12345");
    // HL7 puts the suffix before the prefix and DICOM the other way round, so Jr^Dr becomes Dr^Jr.
    EXPECT_EQ(patient.patientName, "Doe^John^Q^Dr^Jr");
    EXPECT_EQ(patient.patientSex, int(Sex::M));
    EXPECT_EQ(patient.birthDate.date(), QDate(1970, 1, 1));
    EXPECT_DOUBLE_EQ(patient.weight, 72.5);
    // Comes from PV1-15, where B6 is the HL7 code for a pregnant patient.
    EXPECT_EQ(patient.pregnancyStatus, 3);
    EXPECT_EQ(patient.medicalAlerts, "Allergic");
    const ProcedureInfo procedure = order->procedureInfo();
    EXPECT_EQ(procedure.requestedProcedureId, "FIL5678");
    EXPECT_EQ(procedure.accessionNumber, "ACC0001");
    // Only the name is kept from 1234^Smith^Adam. The requesting physician is in OBR-16, the
    // referring one in PV1-8.
    EXPECT_EQ(procedure.requestingPhysician, "Smith^Adam");
    EXPECT_EQ(procedure.referringPhysician, "Smith^Adam");
    EXPECT_EQ(procedure.admissionId, "V0001");
    EXPECT_EQ(procedure.studyInstanceUid, "1.2.3.4");
    const StepInfo step = order->stepInfo();
    EXPECT_EQ(step.startDateTime, QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    EXPECT_EQ(step.modality, "CT");
    EXPECT_EQ(step.stepId, "SPS77");
    EXPECT_EQ(step.codeValue, "CTHEAD");
    EXPECT_EQ(step.description, "CT Head");
    EXPECT_EQ(step.codingSchemeDesignator, "L");
    EXPECT_TRUE(step.stationAeTitle.isEmpty());

    const auto omg = std::dynamic_pointer_cast<OrderMessage>(readMessage(Version::V2_5_1, omg251).message);
    ASSERT_TRUE(omg);
    EXPECT_EQ(omg->patientInfo().patientName, "M|ller^Anna");
    // The OBX gives 180 cm and the record holds metres, while the weight above stays in kilograms.
    EXPECT_DOUBLE_EQ(omg->patientInfo().height, 1.8);
    EXPECT_EQ(omg->procedureInfo().studyInstanceUid, "1.2.826.0.1.77");
    EXPECT_EQ(omg->stepInfo().startDateTime, QDateTime(QDate(2024, 3, 6), QTime(10, 0)));
    // OBR-24 says RX; the record has it as the modality CR.
    EXPECT_EQ(omg->stepInfo().modality, "CR");

    const auto omi = std::dynamic_pointer_cast<OrderMessage>(readMessage(Version::V2_5_1, omi251).message);
    ASSERT_TRUE(omi);
    // In an OMI these ids come from the IPC segment, fields 1 to 3, and not from OBR and ZDS as in
    // the other two orders.
    const ProcedureInfo imaging = omi->procedureInfo();
    EXPECT_EQ(imaging.accessionNumber, "1.2.840.99.1");
    EXPECT_EQ(imaging.requestedProcedureId, "1.2.840.99.2");
    EXPECT_EQ(imaging.studyInstanceUid, "1.2.840.99.3");
    const StepInfo imagingStep = omi->stepInfo();
    EXPECT_EQ(imagingStep.modality, "MR");
    EXPECT_EQ(imagingStep.stationAeTitle, "MR_AE");
    EXPECT_EQ(imagingStep.stepId, "SPS-1");
    EXPECT_EQ(imagingStep.codeValue, "P1");
    EXPECT_EQ(imagingStep.startDateTime, QDateTime(QDate(2024, 3, 7), QTime(8, 0)));
}

TEST(OrderMessages, ReadAndWrittenBackByteForByte)
{
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        const HL7Converter& converter = converterFor(order.version);
        const OrderMessagesTestReading reading = readMessage(order.version, order.text);
        ASSERT_TRUE(reading.ok);
        EXPECT_EQ(converter.encodeMessage(reading.message), orderMessagesTestFramed(order.text));

        // The storage text keeps everything but MSH-18.
        reading.message->msh->charset.clear();
        // Taken after the charset was cleared and used as the reference below, since the restored
        // message cannot have MSH-18 either.
        const QByteArray withoutCharset = converter.encodeMessage(reading.message);
        const QString stored = messageToDbText(reading.message);
        const std::shared_ptr<Message> restored = converter.messageFromDbText(stored);
        ASSERT_TRUE(restored);
        EXPECT_EQ(converter.encodeMessage(restored), withoutCharset);
        EXPECT_EQ(messageToDbText(restored), stored);
        // Stored text belongs to its version: the converter of the other version has to return no
        // message for it.
        EXPECT_FALSE(converterFor(order.version == Version::V2_3_1 ? Version::V2_5_1 : Version::V2_3_1)
                         .messageFromDbText(stored));
    }
}

TEST(OrderMessages, CommitAcknowledgementFollowsTheHeader)
{
    const OrderMessagesTestReading orm = readMessage(Version::V2_3_1, orm231);
    // The ORM has AL in MSH-15, so a successful read already produces a commit answer.
    const auto ack = std::dynamic_pointer_cast<MessageACK>(orm.answer);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->msa->ackCode, AckCode::CA);
    EXPECT_EQ(ack->msa->controlId, "MSG1");
    // The sender of the order becomes the receiver of the answer.
    EXPECT_EQ(ack->msh->receivingApplication, "RIS");
    const QByteArray wire = converterFor(Version::V2_3_1).encodeMessage(ack);
    EXPECT_TRUE(wire.startsWith("\x0bMSH|^~\\&|"));
    EXPECT_TRUE(wire.endsWith("\rMSA|CA|MSG1||||0^Message accepted\r\x1c\x0d")) << wire.constData();
    // The OMI asks for an answer on errors only, and this read succeeds.
    EXPECT_FALSE(readMessage(Version::V2_5_1, omi251).answer);
}

namespace {

// One damaged order and the error expected for it. The segment sequence counts from 1 with MSH as
// the first, and position 0 means that the segment as a whole is at fault, not one of its fields.
struct Broken {
    const char* name;
    Version version;
    QByteArray text;
    // Empty when no answer may be sent; the code, sequence and position of such a case are then
    // not compared.
    std::optional<AckCode> answer;
    int code;
    int sequence;
    int position;
};

// An order with one line replaced (or removed when the replacement is empty).
QByteArray replaced(const QByteArray& text, int line, const QByteArray& replacement)
{
    QList<QByteArray> lines = text.split('\r');
    if (replacement.isEmpty())
        lines.removeAt(line);
    else
        lines[line] = replacement;
    return lines.join('\r');
}

}

TEST(OrderMessages, BrokenOrdersGetTheirErrorAnswer)
{
    const Version v231 = Version::V2_3_1;
    const Version v251 = Version::V2_5_1;
    // Only a wrong version or message type is rejected with CR; the other answered cases get CE.
    // In the NTE case the note replaces TQ1 as segment 6, yet the error is expected at segment 7,
    // the OBR after it. In the ignored case MSH-15 changes from ER to NE, so the faulty eighth
    // segment XX brings no answer. The date in the last case lies 120 seconds past the limit, so
    // it is still too far ahead when the loop reaches it.
    const Broken cases[] = {
        {"bad sex", v231, replaced(orm231, 1, "PID|1||1||Doe||19700101|A"), AckCode::CE, 103, 2, 8},
        {"no PV1 class", v231, replaced(orm231, 2, "PV1|1"), AckCode::CE, 101, 3, 2},
        {"ORC before PID", v231, replaced(replaced(orm231, 1, ""), 1, ""), AckCode::CE, 100, 2, 0},
        {"second OBR", v231, orm231 + "\rOBR|2|||X", AckCode::CE, 100, 8, 0},
        {"version", v251, orm231, AckCode::CR, 203, 1, 12},
        {"type off", v231, QByteArray(orm231).replace("ORM^O01", "OMI^O23"), AckCode::CR, 200, 1, 9},
        {"charset", v251, QByteArray(omg251).replace("UTF-8", "XYZ-123"), AckCode::CE, 207, 1, 18},
        {"short segment", v251, replaced(omg251, 2, "PV"), AckCode::CE, 101, 3, 0},
        {"OMG without visit", v251, replaced(omg251, 2, ""), AckCode::CE, 100, 3, 0},
        {"OMG NTE before OBR", v251, replaced(omg251, 5, "NTE|1||note"), AckCode::CE, 100, 7, 0},
        {"OMI IPC before OBR", v251, omi251.left(omi251.indexOf("OBR|")) + "IPC||||x\rOBR|1|||X", AckCode::CE, 100, 6,
         0},
        {"TQ1 date", v251, replaced(omi251, 4, "TQ1|1||||||tomorrow"), AckCode::CE, 102, 5, 7},
        {"ignored", v251, replaced(omi251, 0, QByteArray(omi251.split('\r').first()).replace("|ER|", "|NE|")) + "\rXX",
         std::nullopt, 101, 8, 0},
        {"control character", v231, replaced(orm231, 4, "ZDS|1.2\x03.3"), AckCode::CE, 102, 5, 1},
        {"MSH-7 beyond the clock skew", v251, omgDatedAhead(ServicesSettings::defaultHl7MaxClockSkew + 120),
         AckCode::CE, 103, 1, 7},
    };
    for (const Broken& broken : cases) {
        SCOPED_TRACE(broken.name);
        const OrderMessagesTestReading reading = readMessage(broken.version, broken.text);
        EXPECT_FALSE(reading.ok);
        const auto ack = std::dynamic_pointer_cast<MessageACK>(reading.answer);
        if (!broken.answer) {
            EXPECT_FALSE(ack);
            continue;
        }
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->msa->ackCode, *broken.answer);
        EXPECT_EQ(ack->msa->errorCondition, broken.code);
        // Has to stop the test on failure, because the next line takes the first entry without
        // asking whether there is one.
        ASSERT_EQ(ack->errors.size(), 1u);
        const ErrorRecord& error = ack->errors.front()->errors.front();
        EXPECT_EQ(error.errorCode, broken.code);
        EXPECT_EQ(error.segmentSequence, broken.sequence);
        EXPECT_EQ(error.fieldPosition, broken.position);
        const QByteArray wire = converterFor(broken.version).encodeMessage(ack);
        EXPECT_FALSE(wire.isEmpty());
        // The answer has to be readable elsewhere too: Python must find an MSA segment in it. If
        // Python fails, its error text has no such line and the check fails.
        EXPECT_FALSE(readByPython(unframed(wire)).filter(QRegularExpression("^MSA\\|")).isEmpty());
    }
}

// No two clocks agree to the second: a message dated a little ahead of the server is read.
TEST(OrderMessages, AMessageDatedWithinTheClockSkewIsRead)
{
    EXPECT_TRUE(readMessage(Version::V2_5_1, omgDatedAhead(5)).ok);
    // Time passes between dating the message and reading it, which only brings the date closer to
    // now. This case therefore stays within the limit, and the one 30 seconds beyond it has half a
    // minute to be read while still too far ahead.
    EXPECT_TRUE(readMessage(Version::V2_5_1, omgDatedAhead(ServicesSettings::defaultHl7MaxClockSkew - 30)).ok);
    // Starts after the accepted messages, so the log entry can only come from the rejected one.
    LogCapture log;
    EXPECT_FALSE(readMessage(Version::V2_5_1, omgDatedAhead(ServicesSettings::defaultHl7MaxClockSkew + 30)).ok);
    EXPECT_TRUE(log.contains("Parse HL7 message in future created"));
}

TEST(OrderMessages, ResponsesCarryTheOrderAndItsIds)
{
    LogCapture log;
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        const HL7Converter& converter = converterFor(order.version);
        const OrderMessagesTestReading reading = readMessage(order.version, order.text);
        ASSERT_TRUE(reading.ok);
        const auto response = std::dynamic_pointer_cast<OrderResponseMessage>(
            converter.createResponse(AckCode::AA, ErrorCode::MessageAccepted, reading.message));
        ASSERT_TRUE(response);
        response->setOrderControl(OrderControl::OK);
        // The first id is 2 to the power of 33, 8589934592, which a 32-bit value could not hold; a
        // narrowing on the way to ORC-3 would show.
        response->setIds(quint64(1) << 33, 12, 34);
        response->setStudyUid("1.2.3.99");
        const QByteArray wire = converter.encodeMessage(response);
        const QStringList lines = readByPython(unframed(wire));
        SCOPED_TRACE(lines.join('\n').toStdString());
        // Guards the access to the first two lines, as a failed Python run returns fewer.
        ASSERT_GE(lines.size(), 4);
        EXPECT_TRUE(lines[0].startsWith("MSH|^~\\&|PACS-HL7-Service1||")) << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith("MSA|AA|" + reading.message->msh->controlId));
        // The pattern leaves ORC-2 open and expects the first id in ORC-3.
        EXPECT_EQ(lines.filter(QRegularExpression("^ORC\\|OK\\|[^|]*\\|8589934592\\|")).size(), 1);
        if (QByteArray(order.name) == "OMI") {
            // An OMI response keeps IPC-1 from the order and carries the second id in IPC-2, the
            // new study UID in IPC-3 and the third id in IPC-4.
            EXPECT_EQ(lines.filter("IPC|1.2.840.99.1^HIS|12|1.2.3.99|34|").size(), 1);
        } else {
            // In the other two the second id is in OBR-3, the third in a later OBR field, and the
            // study UID in a ZDS segment.
            EXPECT_EQ(lines.filter(QRegularExpression("^OBR\\|1\\|[^|]*\\|12\\|.*\\|34\\|")).size(), 1);
            EXPECT_EQ(lines.filter("ZDS|1.2.3.99").size(), 1);
        }
        // Stored and read back, the response is the same message.
        response->msh->charset.clear();
        // The charset is cleared first because storage does not keep MSH-18, and the comparison
        // below would otherwise differ there.
        const std::shared_ptr<Message> restored = converter.messageFromDbText(messageToDbText(response));
        ASSERT_TRUE(restored);
        EXPECT_EQ(converter.encodeMessage(restored), converter.encodeMessage(response));
    }
    // An ORM that calls itself 2.5.1 is still read and accepted, but its response has an ERR
    // segment of severity W, with the notice in the ninth component of ERR-3.
    const auto deprecated = std::dynamic_pointer_cast<OrderResponseMessage>(
        converterFor(Version::V2_5_1)
            .createResponse(AckCode::AA, 0,
                            readMessage(Version::V2_5_1, QByteArray(orm231).replace("2.3.1", "2.5.1")).message));
    ASSERT_TRUE(deprecated);
    EXPECT_EQ(writeSegment(*deprecated->errors.front()),
              "ERR|||0^Message accepted^^^^^^^Deprecated ORM message for HL7 v2.5.1|W");
    // A message read as 2.5.1 gets no response from the 2.3.1 converter, so the converter has to
    // match the message.
    EXPECT_FALSE(
        converterFor(Version::V2_3_1).createResponse(AckCode::AA, 0, readMessage(Version::V2_5_1, omg251).message));
}

TEST(OrderMessages, ResponseWithoutOrderLogsItsSetters)
{
    LogCapture log;
    // Built directly and not from an order, so it has no group that could take the ids. The setter
    // then has to log and return without adding one.
    v251::MessageORI empty;
    empty.setIds(1, 2, 3);
    EXPECT_TRUE(log.contains("Cannot set IDs in response message. "));
    EXPECT_TRUE(empty.groups.empty());
}

TEST(OrderMessages, AnOrmWithoutObrIsAnsweredWithAnError)
{
    const QByteArray withRequest = replaced(orm231, 5, "RQD|1|x") + "\r";
    const OrderMessagesTestReading reading
        = readMessage(Version::V2_3_1, withRequest.left(withRequest.indexOf("\rOBX")));
    // Reading accepts the order without an OBR; the lack of it is reported only in the response.
    ASSERT_TRUE(reading.ok);
    const auto response = std::dynamic_pointer_cast<OrderResponseMessage>(
        converterFor(Version::V2_3_1).createResponse(AckCode::AE, 0, reading.message));
    ASSERT_TRUE(response);
    const QStringList lines = readByPython(unframed(converterFor(Version::V2_3_1).encodeMessage(response)));
    EXPECT_EQ(lines.filter(QRegularExpression("^OBR")).size(), 0);
    // The ERR names the segment OBR with sequence 0 and field 0, as there is no actual segment to
    // point to, and code 101.
    EXPECT_EQ(lines.filter("ERR|OBR^0^0^101&Required field missing").size(), 1) << lines.join('\n').toStdString();
}

// Damaged copies of the orders never crash the reader; each one is read, answered or dropped.
TEST(OrderMessages, FuzzedInputNeverCrashes)
{
    LogCapture log(QStringLiteral("FATAL"));
    // A fixed seed gives the same damage on each run, so a failure can be repeated.
    std::mt19937 random(20240305);
    // The first six characters are the delimiters and the carriage return, and the insertion below
    // relies on that order. The literal is split before ABC because these letters would otherwise
    // be read as further digits of the escape \x1c.
    const QByteArray noise = "|^~\\&\r\x02\x03\x04\x0b\x1c"
                             "ABCabc019 ";
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        // Takes the samples in turn, 1000 rounds each.
        const Order& order = orders[size_t(i) % std::size(orders)];
        QByteArray text = order.text;
        switch (random() % 3) {
        case 0:
            // The new length runs from 0 to the full size, so both an empty and an undamaged text
            // can occur.
            text.truncate(int(random() % uint(text.size() + 1)));
            break;
        case 1:
            // Overwrites up to four bytes, as a position may be hit twice; about half the new
            // bytes come from the noise and the rest can have any value.
            for (int n = 0; n < 4; ++n)
                text[int(random() % uint(text.size()))]
                    = char(random() % 2 ? noise[int(random() % uint(noise.size()))] : char(random()));
            break;
        default: {
            const int at = int(random() % uint(text.size()));
            // Inserts one to five copies of the same delimiter or carriage return, which adds
            // empty fields, components or segments.
            text.insert(at, QByteArray(int(random() % 5) + 1, noise[int(random() % 6)]));
        }
        }
        const OrderMessagesTestReading reading = readMessage(order.version, text);
        // An answer may come with a successful read as well as with a failed one, so it is checked
        // apart from ok; whichever it is, it has to be encodable.
        if (reading.answer) {
            ++answered;
            EXPECT_FALSE(converterFor(order.version).encodeMessage(reading.answer).isEmpty());
        }
        if (reading.ok) {
            EXPECT_TRUE(reading.message);
        }
    }
    // Makes sure that the loop reached the encoding of answers at all, and did not pass just
    // because nothing was answered.
    EXPECT_GT(answered, 0);
}
