/*
 * Checks what becomes of an incoming HL7 frame: whether it parses, whether an answer is made for
 * it and which acknowledgement code that answer carries. Most tests walk a table of cases through
 * the converter of one HL7 version. parseMessage returns success and hands back the message and
 * the answer through two pointers, which are checked apart because a frame can fail with or
 * without an answer. Log texts are part of what is expected, so a LogCapture must exist before the
 * call it watches.
 */
#include "SegmentParsing.h"
#include "hl7/segments/MSA.h"
#include "hl7/messages/MessageACK.h"
#include "hl7/segments/UnparsedSegment.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace hl7;

namespace {

// The three headers differ only in the message type, MSH-9: a plain acknowledgement, a response to
// an order and an order. That type decides below whether a bad frame is answered.
const QByteArray header251 = "MSH|^~\\&|HIS||PACS-HL7-Service1||20240305081500||ACK^O01|c1|P|2.5.1";
const QByteArray responseHeader251 = "MSH|^~\\&|HIS||PACS-HL7-Service1||20240305081500||ORG^O20|c1|P|2.5.1";
const QByteArray orderHeader251 = "MSH|^~\\&|HIS||PACS-HL7-Service1||20240305081500||OMG^O19^OMG_O19|c1|P|2.5.1";

// A frame and what parseMessage must do with it: ok is its return value, answered whether it makes
// an answer. An empty logged means that no log text is checked.
struct Frame {
    const char* name;
    QByteArray bytes;
    bool ok;
    bool answered;
    const char* logged = "";
};

}

TEST(Acknowledgements, ReaderAnswersOrDropsFrames)
{
    // The same unknown ZXY segment is answered in an order but not in an order response. A frame
    // for another application gets no answer even though its date is bad as well. One separator
    // may end a frame; a second one leaves an empty third segment, which is refused.
    const Frame frames[] = {
        {"empty", "", false, false, "Unsupported first HL7 segment"},
        {"PID first", "PID|1", false, false, "Unsupported first HL7 segment"},
        {"short header", "MSH|^~", false, false, "First segment very small"},
        {"header without fields", "MSH|^~\\&", false, true},
        {"other application", "MSH|^~\\&|HIS||OTHER||bad||ACK^O01|c1|P|2.5.1", false, false},
        {"acknowledgement", header251 + "\rMSA|AA|123\r", true, false},
        {"order response", responseHeader251 + "\rMSA|AA|123\r", true, false},
        {"two separators at the end", responseHeader251 + "\rMSA|AA|123\r\r", false, false,
         "Segment number 3 very small"},
        {"unknown segment", responseHeader251 + "\rMSA|AA|1\rZXY|1", false, false},
        {"unknown segment in an order", orderHeader251 + "\rZXY|1", false, true},
        {"escape not closed", header251 + "\rMSA|AA|\\E", false, false, "Escape sequence is not closed"},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name);
        LogCapture log;
        std::shared_ptr<Message> message;
        std::shared_ptr<Message> answer;
        EXPECT_EQ(converterFor(Version::V2_5_1).parseMessage(frame.bytes, message, answer), frame.ok);
        EXPECT_EQ(answer != nullptr, frame.answered);
        if (*frame.logged) {
            EXPECT_TRUE(log.contains(frame.logged));
        }
    }
}

TEST(Acknowledgements, ErrorAnswerModeFollowsTheHeader)
{
    // With both types empty the codes are AR and AE; once either is given they are CR and CE. A
    // bad message type (position 9) or version (12) is a reject, other positions an error. NE and
    // SU in the accept type suppress the answer to an error, SU even when the application type is
    // AL.
    const std::tuple<QByteArray, QByteArray, int, std::optional<AckCode>> cases[] = {
        {"", "", 9, AckCode::AR},   {"", "", 3, AckCode::AE},      {"AL", "", 9, AckCode::CR},
        {"AL", "", 3, AckCode::CE}, {"NE", "", 3, std::nullopt},   {"", "AL", 12, AckCode::CR},
        {"", "AL", 5, AckCode::CE}, {"SU", "AL", 5, std::nullopt},
    };
    for (const auto& [accept, application, position, code] : cases) {
        SCOPED_TRACE(position);
        auto incoming = makeSharedMsh();
        incoming->acceptAckType = ackTypeFromText(QString::fromLatin1(accept)).value();
        incoming->applicationAckType = ackTypeFromText(QString::fromLatin1(application)).value();
        incoming->controlId = "c9";
        incoming->sendingApplication = "HIS";
        ErrorRecord error;
        error.fieldPosition = position;
        // The cast keeps a null answer null, so the rows without a code pass the next check and
        // are then skipped.
        const auto ack
            = std::dynamic_pointer_cast<MessageACK>(converterFor(Version::V2_3_1).makeErrorAnswer(incoming, error));
        ASSERT_EQ(ack != nullptr, code.has_value());
        if (!ack)
            continue;
        EXPECT_EQ(ack->msa->ackCode, *code);
        // Only the position was set in the error, so its code is still 0 and the answer reads
        // "Message accepted" despite its AE or AR.
        EXPECT_EQ(ack->msa->errorCondition, 0);
        // The answer goes back to where the message came from: its receiver is the incoming
        // sender.
        EXPECT_EQ(ack->msh->receivingApplication, "HIS");
        EXPECT_EQ(writeSegment(*ack->msa), "MSA|" + ackCodeText(*code).toLatin1() + "|c9||||0^Message accepted");
    }
}

TEST(Acknowledgements, MsaAndAckGrammar)
{
    LogCapture log;
    const ParsedSegment single = parseSegment(Version::V2_3_1, "MSA|AA");
    // The control id is missing here, yet the error is placed at field 1, with code 101.
    EXPECT_FALSE(single.ok);
    EXPECT_EQ(single.error.fieldPosition, 1);
    EXPECT_EQ(single.error.errorCode, 101);
    EXPECT_TRUE(log.contains("Cannot parse MSA segment"));
    const ParsedSegment plain = parseSegment(Version::V2_3_1, "MSA|AA|123");
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(writeSegment(*plain.segment), "MSA|AA|123");
    // The number is the first component of MSA-6, after three empty fields. Text in its place is
    // an error at position 6, and a seventh field is refused whatever it holds.
    const auto condition = parsedAs<MSA>(parseSegment(Version::V2_3_1, "MSA|AE|1||||207^Application internal error"));
    EXPECT_EQ(condition->errorCondition, 207);
    EXPECT_EQ(parseSegment(Version::V2_3_1, "MSA|AE|1||||abc").error.fieldPosition, 6);
    EXPECT_FALSE(parseSegment(Version::V2_3_1, "MSA|AE|1|||||x").ok);
    EXPECT_TRUE(log.contains("Unsupported fields count 7 in MSA segment"));

    const auto segment = [](const QByteArray& id) { return converterFor(Version::V2_5_1).createSegment(id); };
    // The number is the segment at which parsing must stop, counted from 1, with 0 for a list that
    // is accepted. SFT may only stand before MSA, ERR may repeat but needs an MSA ahead of it, and
    // a lone MSH passes.
    const std::pair<std::vector<QByteArray>, int> grammars[]
        = {{{"MSH", "SFT", "MSA", "ERR", "ERR"}, 0}, {{"MSH", "MSA", "SFT"}, 3}, {{"MSH", "ERR"}, 2}, {{"MSH"}, 0}};
    for (const auto& [ids, failing] : grammars) {
        SegmentList segments;
        for (const QByteArray& id : ids)
            segments.push_back(segment(id));
        MessageACK ack(Version::V2_5_1);
        ErrorRecord error;
        EXPECT_EQ(ack.parse(segments, error), failing == 0);
        EXPECT_EQ(error.segmentSequence, failing);
    }
    MessageACK ack(Version::V2_5_1);
    // A segment that an acknowledgement has no place for is logged and left out, without an
    // exception.
    ack.addSegment(segment("PID"));
    EXPECT_TRUE(ack.segments().empty());
    EXPECT_TRUE(log.contains("Attempt add segment PID to MSA is unsupported"));
    // Ids are matched by case, so "obx" becomes an unparsed segment instead of a null pointer.
    EXPECT_TRUE(std::dynamic_pointer_cast<UnparsedSegment>(segment("obx")));
    // What can be created depends on the version: 2.3.1 knows TQ1 only as "other" and has no OMG
    // message at all.
    EXPECT_EQ(converterFor(Version::V2_3_1).createSegment("TQ1")->segmentType, SegmentType::Other);
    EXPECT_EQ(converterFor(Version::V2_3_1).createMessage(MessageType::OMG_O19), nullptr);
    EXPECT_EQ(converterFor(Version::V2_3_1).createMessage(MessageType::ACK)->version, Version::V2_3_1);
}

// An acknowledgement is never answered, read or not: answering it would have the peer answer the
// answer, for ever.
TEST(Acknowledgements, AcknowledgementsAreNeverAnswered)
{
    const auto withType = [](const QByteArray& type) {
        return "MSH|^~\\&|HIS||PACS-HL7-Service1||20240305081500||" + type + "|c1|P|2.5.1";
    };
    // The third row asks for an acknowledgement in MSH-15 and still gets none. The last two have
    // faults in the header itself, a bad date and a version other than the converter's, and must
    // be recognised as acknowledgements all the same.
    const Frame frames[] = {
        {"bare ACK", withType("ACK") + "\rMSA|AA|123", true, false},
        {"ACK with trigger event and structure", withType("ACK^O23^ACK") + "\rMSA|AA|123", true, false},
        {"ACK asking for a commit acknowledgement", withType("ACK^O19") + "|||AL\rMSA|AA|123", true, false},
        {"ACK with an empty trigger event", withType("ACK^") + "\rMSA|AR|123|||101", true, false},
        {"ACK with two separators at the end", withType("ACK") + "\rMSA|AA|123\r\r", false, false},
        {"ACK with an unknown segment", withType("ACK") + "\rMSA|AA|1\rZXY|1", false, false},
        {"ACK whose MSA lacks its control id", withType("ACK") + "\rMSA|AA", false, false},
        {"ACK with a bad date", "MSH|^~\\&|HIS||PACS-HL7-Service1||bad||ACK|c1|P|2.5.1\rMSA|AA|1", false, false},
        {"ACK of another version", "MSH|^~\\&|HIS||PACS-HL7-Service1||20240305081500||ACK|c1|P|2.3.1\rMSA|AA|1", false,
         false},
    };
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.name);
        std::shared_ptr<Message> message;
        std::shared_ptr<Message> answer;
        EXPECT_EQ(converterFor(Version::V2_5_1).parseMessage(frame.bytes, message, answer), frame.ok);
        EXPECT_EQ(answer, nullptr);
        // The message must be set even where parsing fails; the assertion also keeps the next line
        // from following a null pointer.
        ASSERT_NE(message, nullptr) << "the caller learns that an acknowledgement came";
        EXPECT_EQ(message->messageType, MessageType::ACK);
    }
}
