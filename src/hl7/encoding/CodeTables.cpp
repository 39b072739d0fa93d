/*
 * Translates between HL7 code texts and the enums used in the program, and maps diagnostic service
 * sections to DICOM modalities. Most enum conversions rest on position: the enum's number is the
 * index of its text, so a table and its enum must change together. Unknown input is treated
 * differently by each reader: segment ids, order controls and order statuses fall back to a
 * catch-all value, while response flags and modalities throw.
 */
#include "hl7/encoding/CodeTables.h"

#include "hl7/encoding/ConvertToDicomError.h"
#include "hl7/encoding/ParserLog.h"
#include "hl7/encoding/TextTable.h"

#include <QHash>

#include <array>
#include <stdexcept>

namespace hl7 {

namespace {

// Indexed by SegmentType, in the same order: PID is entry 3 in both. Other comes after the last
// entry and has no id here.
const std::array<const char*, 36> segmentIds
    = {"MSH", "MSA", "ERR", "PID", "PD1", "NTE", "PV1", "PV2", "GT1", "LA1", "ORC", "OBR",
       "CTG", "DG1", "OBX", "FT1", "CTI", "BLG", "TQ1", "TQ2", "NK1", "SPM", "SAC", "CTD",
       "SFT", "IPC", "ZDS", "IN1", "IN2", "IN3", "AL1", "RQD", "RXO", "ODT", "RQ1", "ODS"};
const std::array<const char*, 6> ackCodes = {"AA", "AE", "AR", "CA", "CE", "CR"};
// SS and SR must keep their places, 13 and 14, to agree with OrderControl; swapping them in one
// place only would exchange the two codes without any error.
const std::array<const char*, 16> orderControls
    = {"NW", "OK", "UA", "PR", "CA", "OC", "CR", "UC", "DC", "OD", "DR", "UD", "RE", "SS", "SR", "SC"};
// Index 0 stands for no status.
const std::array<const char*, 7> orderStatuses = {"", "SC", "IP", "A", "CM", "CA", "DC"};
// Index 0 stands for no flag.
const std::array<const char*, 6> responseFlags = {"", "E", "R", "D", "F", "N"};
// The order is that of Severity: Warning, Information, Error.
const std::array<const char*, 3> severities = {"W", "I", "E"};

// The ids that arrive unmodelled and still have a type of their own.
const std::array<SegmentType, 21> unmodelledTypes
    = {SegmentType::NTE, SegmentType::PD1, SegmentType::PV2, SegmentType::IN1, SegmentType::IN2, SegmentType::IN3,
       SegmentType::GT1, SegmentType::AL1, SegmentType::RQD, SegmentType::RQ1, SegmentType::RXO, SegmentType::ODS,
       SegmentType::ODT, SegmentType::CTD, SegmentType::DG1, SegmentType::FT1, SegmentType::CTI, SegmentType::BLG,
       SegmentType::SFT, SegmentType::NK1, SegmentType::TQ2};

}

QString segmentTypeName(SegmentType type)
{
    return textAt(segmentIds, int(type));
}

// Only ids in unmodelledTypes are recognised. PID, for instance, has a SegmentType but yields
// Other here, so this is not the full inverse of segmentTypeName.
SegmentType segmentTypeFromName(const QByteArray& id)
{
    for (SegmentType type : unmodelledTypes) {
        // Each candidate's text comes from segmentIds, so the id strings are kept in one place;
        // the comparison is exact and case-sensitive.
        if (id == segmentIds[size_t(type)])
            return type;
    }
    return SegmentType::Other;
}

QString ackCodeText(AckCode code)
{
    return textAt(ackCodes, int(code));
}

QString errorCodeText(int code)
{
    static const QHash<int, QString> texts = {
        {ErrorCode::MessageAccepted, QStringLiteral("Message accepted")},
        {ErrorCode::SegmentSequenceError, QStringLiteral("Segment sequence error")},
        {ErrorCode::RequiredFieldMissing, QStringLiteral("Required field missing")},
        {ErrorCode::DataTypeError, QStringLiteral("Data type error")},
        {ErrorCode::TableValueNotFound, QStringLiteral("Table value not found")},
        {ErrorCode::UnsupportedMessageType, QStringLiteral("Unsupported message type")},
        {ErrorCode::UnsupportedEventCode, QStringLiteral("Unsupported event code")},
        {ErrorCode::UnsupportedProcessingId, QStringLiteral("Unsupported processing id")},
        {ErrorCode::UnsupportedVersionId, QStringLiteral("Unsupported version id")},
        {ErrorCode::UnknownKeyIdentifier, QStringLiteral("Unknown key identifier")},
        {ErrorCode::DuplicateKeyIdentifier, QStringLiteral("Duplicate key identifier")},
        {ErrorCode::ApplicationRecordLocked, QStringLiteral("Application record locked")},
        {ErrorCode::ApplicationInternalError, QStringLiteral("Application internal error")},
    };
    // A code without an entry gives a null string rather than an error.
    return texts.value(code);
}

OrderControl orderControlFromText(const QString& text)
{
    const std::optional<int> index = indexOfText(orderControls, text);
    // None is no table entry: it follows SC and has the number 16, one past the last index. It
    // therefore has to be chosen explicitly when the text is not found.
    return index ? OrderControl(*index) : OrderControl::None;
}

QString orderControlText(OrderControl control)
{
    return textAt(orderControls, int(control));
}

OrderStatus orderStatusFromText(const QString& text)
{
    // Empty text is kept away from the lookup because it would match entry 0, and OrderStatus has
    // no enumerator with that number. "IP" is found at index 2, which is OrderStatus::IP; unknown
    // text becomes None, just as empty text does.
    const std::optional<int> index = text.isEmpty() ? std::nullopt : indexOfText(orderStatuses, text);
    return index ? OrderStatus(*index) : OrderStatus::None;
}

QString orderStatusText(OrderStatus status)
{
    return textAt(orderStatuses, int(status));
}

ResponseFlag responseFlagFromText(const QString& text)
{
    if (text.isEmpty())
        return ResponseFlag::None;
    const std::optional<int> index = indexOfText(responseFlags, text);
    // Unlike an unknown order control or status, an unknown flag is not folded into None, so
    // callers must be ready for the exception.
    if (!index)
        throw std::logic_error("Response flag is unsupoorted");
    return ResponseFlag(*index);
}

QString responseFlagText(ResponseFlag flag)
{
    return textAt(responseFlags, int(flag));
}

QString severityText(Severity severity)
{
    return textAt(severities, int(severity));
}

QString toDicomModality(const QString& serviceSection)
{
    // Several sections share a modality, so the mapping cannot be reversed: RAD and RX both give
    // CR, and CUS, OBUS, RUS and VUS all give US.
    static const QHash<QString, QString> modalities = {
        {QStringLiteral("CT"), QStringLiteral("CT")},   {QStringLiteral("NMR"), QStringLiteral("MR")},
        {QStringLiteral("NUC"), QStringLiteral("NM")},  {QStringLiteral("RAD"), QStringLiteral("CR")},
        {QStringLiteral("RX"), QStringLiteral("CR")},   {QStringLiteral("XCR"), QStringLiteral("XA")},
        {QStringLiteral("CUS"), QStringLiteral("US")},  {QStringLiteral("OBUS"), QStringLiteral("US")},
        {QStringLiteral("RUS"), QStringLiteral("US")},  {QStringLiteral("VUS"), QStringLiteral("US")},
        {QStringLiteral("ECG"), QStringLiteral("ECG")}, {QStringLiteral("EEG"), QStringLiteral("EEG")},
        {QStringLiteral("ENG"), QStringLiteral("EMG")}, {QStringLiteral("RT"), QStringLiteral("RTDOSE")},
        {QStringLiteral("CP"), QStringLiteral("SM")},   {QStringLiteral("SP"), QStringLiteral("SM")},
        {QStringLiteral("AU"), QStringLiteral("AU")},   {QStringLiteral("PF"), QStringLiteral("RESP")},
    };
    const auto found = modalities.constFind(serviceSection);
    // Keys are matched exactly, so an empty section or one in lower case ends in the error below.
    if (found != modalities.constEnd())
        return found.value();
    // The value is logged here because the exception carries only its place and error code, not
    // the text itself.
    parserError() << "Cannot convert unknown value '" << serviceSection << "' to DICOM Modality";
    // An order carries one OBR.
    throw ConvertToDicomError(errorAt("OBR", 24, ErrorCode::TableValueNotFound));
}

}
