#include "HeaderOnlyMessage.h"
#include "SampleMessages.h"

#include "hl7/encoding/FieldJoiner.h"
#include "hl7/encoding/FieldSplitter.h"
#include "hl7/encoding/TextCodec.h"
#include "hl7/segments/UnparsedSegment.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QTextCodec>

#include <gtest/gtest.h>

using namespace hl7;

namespace {

// MSH-3 to MSH-18 of a valid 2.5.1 order header; index k holds MSH-(k+3).
QList<QByteArray> validHeaderFields()
{
    return {"RIS",
            "HOSP",
            "PACS-HL7-Service1",
            "RAD",
            "20240305081500",
            "",
            "ORM^O01^ORM_O01",
            "MSG1",
            "P",
            "2.5.1",
            "",
            "",
            "AL",
            "NE",
            "",
            "UTF-8"};
}

QByteArray headerLine(const QList<QByteArray>& fields)
{
    return "MSH|^~\\&|" + fields.join('|');
}

QByteArray headerWith(int mshField, const QByteArray& value)
{
    QList<QByteArray> fields = validHeaderFields();
    fields[mshField - 3] = value;
    return headerLine(fields);
}

// The header cut after MSH-(mshField-1).
QByteArray headerBefore(int mshField)
{
    return headerLine(validHeaderFields().mid(0, mshField - 3));
}

struct ReadHeader {
    bool ok;
    ErrorRecord error;
    std::shared_ptr<MSH> msh;
};

ReadHeader readHeader(const QByteArray& line, const HostCharsets& host = {})
{
    ReadHeader read{false, {}, makeSharedMsh()};
    read.ok = read.msh->parseWithCharset(fieldsOfLine(line), read.error, host);
    return read;
}

QList<QByteArray> fieldsOfWire(const QByteArray& line)
{
    return line.split('|');
}

}

TEST(Header, ReadsEveryMemberOfAValidHeader)
{
    const ReadHeader read = readHeader(headerWith(18, "UNICODE UTF-8"));
    ASSERT_TRUE(read.ok);
    const MSH& msh = *read.msh;
    EXPECT_EQ(msh.sendingApplication, "RIS");
    EXPECT_EQ(msh.receivingApplication, "PACS-HL7-Service1");
    EXPECT_EQ(msh.dateTime, QDateTime(QDate(2024, 3, 5), QTime(8, 15)));
    EXPECT_EQ(msh.messageType, MessageType::ORM_O01);
    EXPECT_EQ(msh.triggerEvent, "O01");
    EXPECT_EQ(msh.messageStructure, "ORM_O01");
    EXPECT_EQ(msh.controlId, "MSG1");
    EXPECT_EQ(msh.processingId, ProcessingId::P);
    EXPECT_EQ(msh.version, Version::V2_5_1);
    EXPECT_EQ(msh.versionText, "2.5.1");
    EXPECT_EQ(msh.acceptAckType, AckType::AL);
    EXPECT_EQ(msh.applicationAckType, AckType::NE);
    EXPECT_EQ(msh.charset, "UNICODE UTF-8");
    EXPECT_EQ(read.msh->name(), "MSH");
}

// Each check of the header, in the order it is made, with the field and code it answers with.
TEST(Header, EveryCheckGivesItsFieldAndCode)
{
    struct Case {
        const char* what;
        QByteArray line;
        int position;
        int code;
        const char* logLine;
    };
    const Case cases[] = {
        {"MSH-15 not in the table", headerWith(15, "xx"), 15, 103, nullptr},
        {"MSH-16 not in the table", headerWith(16, "al"), 16, 103, nullptr},
        {"no fields at all", "MSH|^~\\&", 3, 101, nullptr},
        {"MSH-5 missing", headerBefore(5), 5, 101, nullptr},
        {"MSH-7 missing", headerBefore(7), 7, 101, nullptr},
        {"MSH-7 of a bad length", headerWith(7, "2024030512"), 7, 102, "HL7 message date is not valid"},
        {"MSH-7 not a date", headerWith(7, "2024-03-05"), 7, 102, "HL7 message date is not valid"},
        {"MSH-9 missing", headerBefore(9), 9, 101, nullptr},
        {"MSH-9 one component", headerWith(9, "ORM"), 9, 101, nullptr},
        {"MSH-9 wrong structure", headerWith(9, "ORM^O01^ORR_O02"), 9, 200, "unsupported HL7 message type"},
        {"MSH-9 four components", headerWith(9, "ORM^O01^ORM_O01^X"), 9, 200, "unsupported HL7 message type"},
        {"MSH-9 unknown type", headerWith(9, "ADT^A01"), 9, 200, "unsupported HL7 message type"},
        {"MSH-10 missing", headerBefore(10), 10, 101, nullptr},
        {"MSH-12 missing", headerBefore(12), 12, 203, nullptr},
        {"MSH-12 unknown", headerWith(12, "2.4"), 12, 203, nullptr},
        {"MSH-12 with components", headerWith(12, "2.5.1^XYZ"), 12, 203, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const ReadHeader read = readHeader(c.line);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error.fieldPosition, c.position);
        EXPECT_EQ(read.error.errorCode, c.code);
        EXPECT_EQ(read.error.severity, Severity::Error);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] HL7_Parser: [0] ") + c.logLine));
        }
    }
}

TEST(Header, OptionalFieldsMayBeMissingOrEmpty)
{
    const ReadHeader withoutAckTypes = readHeader(headerBefore(13));
    ASSERT_TRUE(withoutAckTypes.ok);
    EXPECT_EQ(withoutAckTypes.msh->acceptAckType, AckType::Absent);
    EXPECT_EQ(withoutAckTypes.msh->applicationAckType, AckType::Absent);
    EXPECT_TRUE(withoutAckTypes.msh->charset.isEmpty());

    const ReadHeader emptyAck = readHeader(headerWith(15, ""));
    ASSERT_TRUE(emptyAck.ok);
    EXPECT_EQ(emptyAck.msh->acceptAckType, AckType::Absent);

    const ReadHeader unknownProcessing = readHeader(headerWith(11, "X"));
    ASSERT_TRUE(unknownProcessing.ok) << "an unknown processing id is ignored";
    EXPECT_EQ(unknownProcessing.msh->processingId, ProcessingId::Absent);

    const ReadHeader processingWithMode = readHeader(headerWith(11, "D^A"));
    ASSERT_TRUE(processingWithMode.ok);
    EXPECT_EQ(processingWithMode.msh->processingId, ProcessingId::D);

    const ReadHeader composedSender = readHeader(headerWith(3, "APP^FAC"));
    ASSERT_TRUE(composedSender.ok);
    EXPECT_EQ(composedSender.msh->sendingApplication, "");
}

// Acknowledgements come with and without trigger event and structure; only an ACK may leave out
// the trigger event.
TEST(Header, AnAcknowledgementMayNameNoTriggerEvent)
{
    const struct {
        QByteArray type;
        bool ok;
        MessageType messageType;
        QByteArray trigger;
    } cases[] = {
        {"ACK", true, MessageType::ACK, ""},
        {"ACK^O23", true, MessageType::ACK, "O23"},
        {"ACK^O23^ACK", true, MessageType::ACK, "O23"},
        {"OMG", false, MessageType::Unset, ""},
        {"ACKX", false, MessageType::Unset, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        const ReadHeader header = readHeader(headerWith(9, c.type));
        EXPECT_EQ(header.ok, c.ok);
        EXPECT_EQ(header.msh->messageType, c.messageType);
        EXPECT_EQ(header.msh->triggerEvent, c.trigger);
        if (!c.ok) {
            EXPECT_EQ(header.error.fieldPosition, 9);
        }
    }
}

TEST(Header, MessageTypeFromItsComponents)
{
    struct Case {
        QByteArray components;
        MessageType type;
        QByteArray trigger;
        QByteArray structure;
    };
    const Case cases[] = {
        {"ORM^O01", MessageType::ORM_O01, "O01", ""},
        {"ORM^O01^ORM_O01", MessageType::ORM_O01, "O01", "ORM_O01"},
        {"ORM^O01^ORR_O02", MessageType::Unset, "O01", "ORR_O02"},
        {"ORM^O01^ORM_O01^X", MessageType::Unset, "O01", ""},
        {"OMI^O23^OMI_O23", MessageType::OMI_O23, "O23", "OMI_O23"},
        {"OMG^O19", MessageType::OMG_O19, "O19", ""},
        {"ORR^O02^ORR_O02", MessageType::ORR_O02, "O02", "ORR_O02"},
        {"ORI^O24", MessageType::ORI_O24, "O24", ""},
        {"ORG^O20^ORG_O20", MessageType::ORG_O20, "O20", "ORG_O20"},
        {"ACK^O02^ANYTHING", MessageType::ACK, "O02", "ANYTHING"},
        {"ACK^", MessageType::ACK, "", ""},
        {"orm^O01", MessageType::Unset, "O01", ""},
        {"ORM^O19", MessageType::Unset, "O19", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.components.toStdString());
        MSH msh;
        ASSERT_TRUE(msh.parseMessageType(splitFields(c.components, {})[0].repetitions[0].components));
        EXPECT_EQ(msh.messageType, c.type);
        EXPECT_EQ(msh.triggerEvent, c.trigger);
        EXPECT_EQ(msh.messageStructure, c.structure);
    }
}

TEST(Header, CharsetChoosesTheCodec)
{
    const HostCharsets host{QStringLiteral("ISO-8859-1"), QStringLiteral("ISO-8859-5")};
    EXPECT_EQ(codecForCharset("", host), QTextCodec::codecForName("ISO-8859-1"));
    EXPECT_EQ(codecForCharset("UNICODE", host), QTextCodec::codecForName("ISO-8859-5"));
    EXPECT_EQ(codecForCharset("unicode", host), QTextCodec::codecForName("ISO-8859-5"));
    EXPECT_EQ(codecForCharset("UTF-8", host), QTextCodec::codecForName("UTF-8"));
    EXPECT_EQ(codecForCharset("XYZ-123", host), nullptr);
    EXPECT_EQ(codecForCharset("", HostCharsets{QStringLiteral("NO-SUCH"), {}}), nullptr);
}

// The codes of HL7 table 0211 name their codecs; UTF-16 and UTF-32 cannot stand between single-byte
// separators, and CNS 11643 has no codec.
TEST(Header, CharsetCodesOfTheHl7TableChooseTheirCodecs)
{
    const HostCharsets host{QStringLiteral("ISO-8859-1"), QStringLiteral("ISO-8859-5")};
    const struct {
        const char* code;
        const char* codec;
    } cases[] = {
        {"UNICODE UTF-8", "UTF-8"},
        {"unicode utf-8", "UTF-8"},
        {"ASCII", "US-ASCII"},
        {"8859/1", "ISO-8859-1"},
        {"8859/2", "ISO-8859-2"},
        {"8859/9", "ISO-8859-9"},
        {"8859/15", "ISO-8859-15"},
        {"ISO IR14", "Shift_JIS"},
        {"ISO IR87", "ISO-2022-JP"},
        {"ISO IR159", "ISO-2022-JP-1"},
        {"GB 18030-2000", "GB18030"},
        {"KS X 1001", "EUC-KR"},
        {"BIG-5", "Big5"},
        {"UNICODE UTF-16", nullptr},
        {"UNICODE UTF-32", nullptr},
        {"UTF-16", nullptr},
        {"CNS 11643-1992", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        QTextCodec* const expected = c.codec ? QTextCodec::codecForName(c.codec) : nullptr;
        EXPECT_TRUE(!c.codec || expected) << "no codec " << c.codec;
        EXPECT_EQ(codecForCharset(QString::fromLatin1(c.code), host), expected);
    }
}

TEST(Header, CharsetIsReadWithTheHostEncoding)
{
    const HostCharsets latin1{QStringLiteral("ISO-8859-1"), QStringLiteral("UTF-8")};
    const ReadHeader unknown = readHeader(headerWith(18, "XYZ-123"), latin1);
    ASSERT_TRUE(unknown.ok) << "the header itself is read with the host's encoding";
    EXPECT_EQ(unknown.msh->charset, "XYZ-123");
    EXPECT_EQ(codecForCharset(unknown.msh->charset, latin1), nullptr);

    const ReadHeader latin = readHeader(headerWith(18, "caf\xE9"), latin1);
    ASSERT_TRUE(latin.ok);
    EXPECT_EQ(latin.msh->charset, QString::fromUtf8("caf\xC3\xA9"));
}

// A host encoding without a codec leaves nothing to read the header with: such a message is
// answered as one in an unsupported character set.
TEST(Header, HostEncodingWithoutCodecIsAnUnsupportedCharset)
{
    const ReadHeader read = readHeader(headerWith(18, "UTF-8"), HostCharsets{QStringLiteral("NO-SUCH"), {}});
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error.fieldPosition, 18);
    EXPECT_EQ(read.error.errorCode, ErrorCode::ApplicationInternalError);
}

TEST(Header, NewHeadersOfOutgoingMessages)
{
    HeaderOnlyMessage orr(MessageType::ORR_O02, Version::V2_3_1);
    orr.initHeader("PACS-HL7-Service1", "RIS", "");
    const QByteArray orrLine = orr.msh->encodeMsh();
    const QList<QByteArray> orrFields = fieldsOfWire(orrLine);
    ASSERT_EQ(orrFields.size(), 12) << orrLine.toStdString() << ": ends after MSH-12";
    EXPECT_EQ(orrFields[2], "PACS-HL7-Service1");
    EXPECT_EQ(orrFields[4], "RIS");
    EXPECT_EQ(orrFields[8], "ORR^O02");
    EXPECT_EQ(orrFields[9].size(), 38);
    EXPECT_TRUE(orrFields[9].startsWith('{') && orrFields[9].endsWith('}'));
    EXPECT_EQ(orrFields[11], "2.3.1");
    EXPECT_TRUE(orrFields[6].endsWith("+0000")) << "stamped in UTC";
    EXPECT_LE(qAbs(orr.msh->dateTime.secsTo(QDateTime::currentDateTimeUtc())), 5);

    HeaderOnlyMessage org(MessageType::ORG_O20, Version::V2_5_1);
    org.initHeader("PACS", "HIS", "UTF-8");
    org.msh->acceptAckType = AckType::NE;
    const QList<QByteArray> orgFields = fieldsOfWire(org.msh->encodeMsh());
    ASSERT_EQ(orgFields.size(), 18);
    EXPECT_EQ(orgFields[8], "ORG^O20^ORG_O20");
    EXPECT_EQ(orgFields[14], "NE");
    EXPECT_EQ(orgFields[15], "");
    EXPECT_EQ(orgFields[17], "UTF-8");

    HeaderOnlyMessage withAckOnly(MessageType::ORI_O24, Version::V2_5_1);
    withAckOnly.initHeader("PACS", "HIS", "");
    withAckOnly.msh->applicationAckType = AckType::AL;
    EXPECT_TRUE(withAckOnly.msh->encodeMsh().endsWith("2.5.1||||AL"));
    withAckOnly.msh->applicationAckType = AckType::Absent;
    withAckOnly.msh->acceptAckType = AckType::ER;
    EXPECT_TRUE(withAckOnly.msh->encodeMsh().endsWith("2.5.1|||ER|")) << "an empty MSH-16 stays as a separator";
}

TEST(Header, AcknowledgementTakesTheAcknowledgedTypeAndStructure)
{
    const ReadHeader incoming = readHeader(headerWith(9, "ORM^O01^ORM_O01"));
    ASSERT_TRUE(incoming.ok);
    HeaderOnlyMessage ack(MessageType::ACK, Version::V2_5_1);
    ack.initHeader("PACS-HL7-Service1", incoming.msh->sendingApplication, "", incoming.msh);
    EXPECT_EQ(fieldsOfWire(ack.msh->encodeMsh())[8], "ACK^O01^ORM_O01");

    ack.initHeader("PACS-HL7-Service1", "RIS", "");
    EXPECT_EQ(fieldsOfWire(ack.msh->encodeMsh())[8], "ACK^");
}

// A sending application crafted to carry separators and a segment end comes back in the
// answer's MSH-5 escaped, so the answer keeps its own fields and stays one segment.
TEST(Header, PeerValuesAreEscapedInTheAnswerHeader)
{
    const ReadHeader incoming = readHeader(headerWith(3, "EVIL\\F\\APP\\X0D\\MSH\\S\\x"));
    ASSERT_TRUE(incoming.ok);
    EXPECT_EQ(incoming.msh->sendingApplication, "EVIL|APP\rMSH^x");

    HeaderOnlyMessage answer(MessageType::ACK, Version::V2_5_1);
    answer.initHeader(incoming.msh->receivingApplication, incoming.msh->sendingApplication, "UTF-8|\\", incoming.msh);
    const QByteArray line = answer.msh->encodeMsh();
    EXPECT_FALSE(line.contains('\r'));
    EXPECT_FALSE(line.contains('\n'));
    const QList<QByteArray> fields = fieldsOfWire(line);
    ASSERT_EQ(fields.size(), 18) << line.toStdString();
    EXPECT_EQ(fields[4], "EVIL\\F\\APP\\X0D\\MSH\\S\\x");
    EXPECT_EQ(fields[17], "UTF-8\\F\\\\E\\");

    // Read back, the answer's header holds the peer's value unchanged.
    const ReadHeader readBack = readHeader(line);
    ASSERT_TRUE(readBack.ok);
    EXPECT_EQ(readBack.msh->receivingApplication, "EVIL|APP\rMSH^x");
    EXPECT_EQ(readBack.msh->charset, "UTF-8|\\");
}

// The trigger and structure an acknowledgement copies from the peer's header stay in MSH-9.
TEST(Header, CopiedMessageTypeIsEscaped)
{
    const ReadHeader incoming = readHeader(headerWith(9, "ACK^O\\F\\1^S\\X0D\\T"));
    ASSERT_TRUE(incoming.ok);
    EXPECT_EQ(incoming.msh->triggerEvent, "O|1");
    EXPECT_EQ(incoming.msh->messageStructure, "S\rT");

    HeaderOnlyMessage answer(MessageType::ACK, Version::V2_5_1);
    answer.initHeader("PACS-HL7-Service1", incoming.msh->sendingApplication, "", incoming.msh);
    const QByteArray line = answer.msh->encodeMsh();
    EXPECT_FALSE(line.contains('\r'));
    EXPECT_EQ(fieldsOfWire(line)[8], "ACK^O\\F\\1^S\\X0D\\T");
}

TEST(Header, SerialisesForStorage)
{
    const ReadHeader read = readHeader(headerWith(18, "UTF-8"));
    ASSERT_TRUE(read.ok);
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    const FieldList fields = read.msh->serialise(utf8);
    ASSERT_EQ(fields.size(), 17u);
    EXPECT_TRUE(fields[0].repetitions.isEmpty());
    for (int skipped : {4, 6, 8, 13, 14, 17})
        EXPECT_TRUE(fields[size_t(skipped - 2)].repetitions.isEmpty()) << skipped;
    const QByteArray line = lineOfFields("MSH|^~\\&", fields);
    EXPECT_EQ(line, "MSH|^~\\&|RIS||PACS-HL7-Service1||20240305081500||ORM^O01^ORM_O01|MSG1|P|2.5.1|||AL|NE||UTF-8");

    MSH again;
    ErrorRecord error;
    ASSERT_TRUE(again.parseWithCharset(fields, error, {}));
    EXPECT_EQ(again.serialise(utf8), fields);
}

TEST(Header, UnmodelledSegmentKeepsItsIdAndFields)
{
    const FieldList fields = splitFields("1||Bring \\H\\ films\\.br\\now^x&y", {});
    UnparsedSegment nte("NTE", segmentTypeFromName("NTE"));
    ErrorRecord error;
    ASSERT_TRUE(nte.parse(fields, error, nullptr));
    EXPECT_EQ(nte.name(), "NTE");
    EXPECT_EQ(nte.segmentType, SegmentType::NTE);
    EXPECT_EQ(nte.serialise(nullptr), fields);
    EXPECT_EQ(joinSegmentLine(nte.name(), nte.serialise(nullptr), {}), "NTE|1||Bring \\E\\H\\E\\ films\\.br\\now^x&y");

    UnparsedSegment zxy("ZXY", segmentTypeFromName("ZXY"));
    EXPECT_EQ(zxy.name(), "ZXY");
    EXPECT_EQ(zxy.segmentType, SegmentType::Other);
}
