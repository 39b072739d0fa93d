/*
 * Pins the tables that turn HL7 codes into enum values and back, and diagnostic sections into
 * DICOM modalities. Lookups match the whole text by case. What an unknown text gives differs from
 * table to table: a None, Other or Unset value, an empty optional or an exception, so callers
 * cannot treat them alike.
 */
#include "hl7/encoding/CodeTables.h"
#include "hl7/encoding/ConvertToDicomError.h"
#include "hl7/encoding/ErrorRecord.h"
#include "hl7/messages/MessageCodes.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace hl7;

TEST(CodeTables, SegmentIdsBothWays)
{
    EXPECT_EQ(segmentTypeName(SegmentType::MSH), "MSH");
    EXPECT_EQ(segmentTypeName(SegmentType::SAC), "SAC");
    EXPECT_EQ(segmentTypeName(SegmentType::ODS), "ODS");
    EXPECT_EQ(segmentTypeName(SegmentType::Other), "");
    // A value outside the enum gives an empty name, so a bad cast must not index past the table.
    EXPECT_EQ(segmentTypeName(SegmentType(-1)), "");

    // This direction is not the inverse of the one above: MSH has a name, but its name reads back
    // as Other.
    const std::pair<QByteArray, SegmentType> ids[] = {
        {"NTE", SegmentType::NTE},
        {"TQ2", SegmentType::TQ2},
        {"GT1", SegmentType::GT1},
        {"ODT", SegmentType::ODT},
        // Modelled ids and those outside the list are "other".
        {"SPM", SegmentType::Other},
        {"LA1", SegmentType::Other},
        {"PID", SegmentType::Other},
        {"MSH", SegmentType::Other},
        {"NTEX", SegmentType::Other},
        {"nte", SegmentType::Other},
        {"", SegmentType::Other},
    };
    for (const auto& [id, type] : ids) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(segmentTypeFromName(id), type);
    }
}

TEST(CodeTables, ErrorAndAcknowledgementTexts)
{
    EXPECT_EQ(errorCodeText(0), "Message accepted");
    EXPECT_EQ(errorCodeText(ErrorCode::SegmentSequenceError), "Segment sequence error");
    EXPECT_EQ(errorCodeText(ErrorCode::TableValueNotFound), "Table value not found");
    EXPECT_EQ(errorCodeText(ErrorCode::UnsupportedVersionId), "Unsupported version id");
    EXPECT_EQ(errorCodeText(ErrorCode::ApplicationInternalError), "Application internal error");
    // A code without a text gives an empty string, not an error.
    EXPECT_EQ(errorCodeText(104), "");
    EXPECT_EQ(ackCodeText(AckCode::AA), "AA");
    EXPECT_EQ(ackCodeText(AckCode::CR), "CR");
    EXPECT_EQ(ackCodeText(AckCode(6)), "");
    EXPECT_EQ(severityText(Severity::Warning), "W");
    EXPECT_EQ(severityText(Severity::Error), "E");
}

TEST(CodeTables, OrderControlStatusAndResponseFlag)
{
    EXPECT_EQ(orderControlFromText("SS"), OrderControl::SS);
    // The numbers themselves are pinned, so a new order control put in before SS would fail here.
    EXPECT_EQ(int(orderControlFromText("SS")), 13);
    EXPECT_EQ(int(orderControlFromText("SR")), 14);
    EXPECT_EQ(orderControlFromText(""), OrderControl::None);
    EXPECT_EQ(orderControlFromText("nw"), OrderControl::None);
    EXPECT_EQ(orderControlText(OrderControl(13)), "SS");
    EXPECT_EQ(orderControlText(OrderControl::None), "");

    EXPECT_EQ(orderStatusFromText("A"), OrderStatus(3));
    EXPECT_EQ(orderStatusFromText("SC"), OrderStatus(1));
    EXPECT_EQ(orderStatusFromText("sc"), OrderStatus::None);
    EXPECT_EQ(orderStatusFromText(""), OrderStatus::None);
    EXPECT_EQ(orderStatusText(OrderStatus(6)), "DC");
    // 0 and 7 lie just outside the statuses checked above, SC being 1 and DC 6; 255 is far
    // outside.
    for (int none : {0, 7, 255})
        EXPECT_EQ(orderStatusText(OrderStatus(none)), "") << none;

    EXPECT_EQ(responseFlagFromText(""), ResponseFlag::None);
    EXPECT_EQ(responseFlagFromText("N"), ResponseFlag(5));
    EXPECT_EQ(responseFlagText(ResponseFlag::D), "D");
    EXPECT_EQ(responseFlagText(ResponseFlag::None), "");
    // Unlike order control and status, an unknown response flag throws; only empty text means
    // None. The exception is caught by hand because its text is compared letter for letter, so it
    // must be changed here and at the throw together.
    try {
        responseFlagFromText("e");
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Response flag is unsupoorted");
    }
}

TEST(CodeTables, DiagnosticSectionToModality)
{
    // Several sections share a modality, so it cannot be turned back: RAD and RX both give CR, and
    // CUS, OBUS, RUS and VUS all give US. Others, such as CT and ECG, pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"CT", "CT"},   {"NMR", "MR"},    {"NUC", "NM"}, {"RAD", "CR"}, {"RX", "CR"},   {"XCR", "XA"},
        {"CUS", "US"},  {"OBUS", "US"},   {"RUS", "US"}, {"VUS", "US"}, {"ECG", "ECG"}, {"EEG", "EEG"},
        {"ENG", "EMG"}, {"RT", "RTDOSE"}, {"CP", "SM"},  {"SP", "SM"},  {"AU", "AU"},   {"PF", "RESP"},
    };
    for (const auto& [section, modality] : cases)
        EXPECT_EQ(toDicomModality(section), modality) << section;

    LogCapture log;
    // An unknown section is both logged and thrown. Each text quotes its own value, so the second
    // pass cannot be satisfied by the first one's log line.
    for (const char* unknown : {"ct", ""}) {
        EXPECT_THROW(toDicomModality(unknown), ConvertToDicomError) << unknown;
        EXPECT_TRUE(log.contains(QStringLiteral("Cannot convert unknown value '%1' to DICOM Modality").arg(unknown)));
    }
}

TEST(CodeTables, NewErrorRecordIsAnUnlocatedError)
{
    // Zero positions mean that no place is known yet. Code that fills in only some fields relies
    // on these defaults, for instance on code 0 and severity Error.
    const ErrorRecord record;
    EXPECT_EQ(record.fieldPosition, 0);
    EXPECT_EQ(record.componentNumber, 0);
    EXPECT_EQ(record.subComponentNumber, 0);
    EXPECT_EQ(record.fieldRepetition, 0);
    EXPECT_EQ(record.segmentSequence, 0);
    EXPECT_TRUE(record.segmentId.isEmpty());
    EXPECT_EQ(record.errorCode, 0);
    EXPECT_EQ(record.severity, Severity::Error);
}

TEST(CodeTables, HeaderCodes)
{
    // Empty text is a valid acknowledgement type, Absent, and differs from an unknown one, which
    // gives no value.
    EXPECT_EQ(ackTypeFromText(""), AckType::Absent);
    EXPECT_EQ(ackTypeFromText("SU"), AckType::SU);
    EXPECT_EQ(ackTypeFromText("al"), std::nullopt);
    EXPECT_EQ(ackTypeText(AckType::Absent), "");
    EXPECT_EQ(versionFromText("2.5.1"), Version::V2_5_1);
    // Nothing is trimmed: one trailing space makes the version unknown.
    EXPECT_EQ(versionFromText("2.5.1 "), Version::Unset);
    EXPECT_EQ(versionText(Version::Unset), "");
    EXPECT_EQ(processingIdFromText("T"), ProcessingId::T);
    EXPECT_EQ(processingIdFromText("X"), std::nullopt);
    EXPECT_EQ(messageTypeCode(MessageType::ORG_O20), "ORG");
    EXPECT_EQ(messageTypeCode(MessageType::ACK), "ACK");
    EXPECT_EQ(messageTypeCode(MessageType::Unset), "");
    EXPECT_EQ(messageTypeStructure(MessageType::OMI_O23), "OMI_O23");
    // An acknowledgement has a code but no trigger event of its own, so this part is empty.
    EXPECT_EQ(messageTypeTrigger(MessageType::ACK), "");
}
