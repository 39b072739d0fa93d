#pragma once

#include <QByteArray>
#include <QString>

namespace hl7 {

enum class SegmentType {
    MSH,
    MSA,
    ERR,
    PID,
    PD1,
    NTE,
    PV1,
    PV2,
    GT1,
    LA1,
    ORC,
    OBR,
    CTG,
    DG1,
    OBX,
    FT1,
    CTI,
    BLG,
    TQ1,
    TQ2,
    NK1,
    SPM,
    SAC,
    CTD,
    SFT,
    IPC,
    ZDS,
    IN1,
    IN2,
    IN3,
    AL1,
    RQD,
    RXO,
    ODT,
    RQ1,
    ODS,
    Other  // any other id
};

// MSA-1.
enum class AckCode { AA, AE, AR, CA, CE, CR };

// HL7 table 0357, message error condition codes.
namespace ErrorCode {
constexpr int MessageAccepted = 0;
constexpr int SegmentSequenceError = 100;
constexpr int RequiredFieldMissing = 101;
constexpr int DataTypeError = 102;
constexpr int TableValueNotFound = 103;
constexpr int UnsupportedMessageType = 200;
constexpr int UnsupportedEventCode = 201;
constexpr int UnsupportedProcessingId = 202;
constexpr int UnsupportedVersionId = 203;
constexpr int UnknownKeyIdentifier = 204;
constexpr int DuplicateKeyIdentifier = 205;
constexpr int ApplicationRecordLocked = 206;
constexpr int ApplicationInternalError = 207;
}

// ORC-1; SS and SR stand in this order on purpose.
enum class OrderControl { NW, OK, UA, PR, CA, OC, CR, UC, DC, OD, DR, UD, RE, SS, SR, SC, None };

// ORC-5; the numbers are also the order statuses stored in the HL7 tables.
enum class OrderStatus : quint8 { SC = 1, IP = 2, A = 3, CM = 4, CA = 5, DC = 6, None = 255 };

// ORC-6.
enum class ResponseFlag { None, E, R, D, F, N };

enum class Severity { Warning, Information, Error };

QString segmentTypeName(SegmentType type);
// The type of an id that the converters do not model themselves; Other for any other id.
SegmentType segmentTypeFromName(const QByteArray& id);
QString ackCodeText(AckCode code);
QString errorCodeText(int code);
OrderControl orderControlFromText(const QString& text);
QString orderControlText(OrderControl control);
OrderStatus orderStatusFromText(const QString& text);
QString orderStatusText(OrderStatus status);
// Throws std::logic_error for a non-empty text outside the table.
ResponseFlag responseFlagFromText(const QString& text);
QString responseFlagText(ResponseFlag flag);
// "W", "I" or "E".
QString severityText(Severity severity);
// The DICOM modality of an OBR-24 diagnostic service section; logs and throws
// ConvertToDicomError naming OBR-24 (table value not found) for a value outside the table.
QString toDicomModality(const QString& serviceSection);

}
