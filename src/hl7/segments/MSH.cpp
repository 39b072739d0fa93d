#include "hl7/segments/MSH.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/encoding/Escapes.h"
#include "hl7/encoding/FieldJoiner.h"
#include "hl7/encoding/ParserLog.h"
#include "hl7/encoding/TextCodec.h"

namespace hl7 {

namespace {

// Field list positions of the header fields: index k holds MSH-(k+2).
constexpr size_t indexOf(int mshField)
{
    return size_t(mshField - 2);
}
constexpr int mshFieldCount = 18;

const Field* fieldAt(const FieldList& fields, int mshField)
{
    const size_t index = indexOf(mshField);
    if (index >= fields.size() || fields[index].repetitions.isEmpty())
        return nullptr;
    return &fields[index];
}

bool mshFail(ErrorRecord& error, int mshField, int code)
{
    error.fieldPosition = mshField;
    error.errorCode = code;
    return false;
}

Field valueField(const QByteArray& value)
{
    return Field{{Repetition{value, {}}}};
}

QByteArray escapedLatin1(const QString& text, const EncodingCharacters& characters)
{
    return encodeEscapes(text.toLatin1(), characters);
}

}

MSH::MSH() : Segment(SegmentType::MSH)
{
}

std::shared_ptr<MSH> makeSharedMsh()
{
    return std::make_shared<MSH>();
}

bool MSH::parseWithCharset(const FieldList& fields, ErrorRecord& error, const HostCharsets& host)
{
    QTextCodec* codec = codecForCharset(QString(), host);
    if (!codec)
        return mshFail(error, 18, ErrorCode::ApplicationInternalError);
    charset.clear();
    if (const Field* field = fieldAt(fields, 18)) {
        charset = decodeText(codec, field->firstValue());
        if (QTextCodec* named = codecForCharset(charset, host))
            codec = named;
    }
    return parse(fields, error, codec);
}

// The checks in the order the header is read; each fails with the field and code the peer is
// answered with.
bool MSH::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    if (!readAckTypes(fields, error) || !readApplications(fields, error) || !readDateTime(fields, error, codec)
        || !readMessageType(fields, error))
        return false;
    const Field* control = fieldAt(fields, 10);
    if (!control)
        return mshFail(error, 10, ErrorCode::RequiredFieldMissing);
    controlId = control->firstValue();
    readProcessingId(fields);
    return readVersion(fields, error);
}

bool MSH::readAckTypes(const FieldList& fields, ErrorRecord& error)
{
    for (const auto& [mshField, ackType] : {std::pair{15, &acceptAckType}, std::pair{16, &applicationAckType}}) {
        *ackType = AckType::Absent;
        const Field* field = fieldAt(fields, mshField);
        if (!field)
            continue;
        const std::optional<AckType> type = ackTypeFromText(QString::fromUtf8(field->firstValue()));
        if (!type)
            return mshFail(error, mshField, ErrorCode::TableValueNotFound);
        *ackType = *type;
    }
    return true;
}

bool MSH::readApplications(const FieldList& fields, ErrorRecord& error)
{
    const Field* sending = fieldAt(fields, 3);
    if (!sending)
        return mshFail(error, 3, ErrorCode::RequiredFieldMissing);
    sendingApplication = QString::fromUtf8(sending->firstValue());
    const Field* receiving = fieldAt(fields, 5);
    if (!receiving)
        return mshFail(error, 5, ErrorCode::RequiredFieldMissing);
    receivingApplication = QString::fromUtf8(receiving->firstValue());
    return true;
}

bool MSH::readDateTime(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    const Field* date = fieldAt(fields, 7);
    if (!date)
        return mshFail(error, 7, ErrorCode::RequiredFieldMissing);
    dateTime = parseHl7DateTime(decodeText(codec, date->firstValue()));
    if (!dateTime.isValid()) {
        parserError() << "HL7 message date is not valid";
        return mshFail(error, 7, ErrorCode::DataTypeError);
    }
    return true;
}

bool MSH::readMessageType(const FieldList& fields, ErrorRecord& error)
{
    const Field* type = fieldAt(fields, 9);
    if (!type)
        return mshFail(error, 9, ErrorCode::RequiredFieldMissing);
    const Repetition& first = type->repetitions.first();
    // Acknowledgements often name no trigger event (2.3.1 and older systems send a bare ACK).
    if (first.components.isEmpty() && first.value == messageTypeCode(MessageType::ACK)) {
        messageType = MessageType::ACK;
        triggerEvent.clear();
        messageStructure.clear();
        return true;
    }
    if (!parseMessageType(first.components))
        return mshFail(error, 9, ErrorCode::RequiredFieldMissing);
    if (messageType == MessageType::Unset) {
        parserError() << "unsupported HL7 message type";
        return mshFail(error, 9, ErrorCode::UnsupportedMessageType);
    }
    return true;
}

// An unknown processing id is ignored.
void MSH::readProcessingId(const FieldList& fields)
{
    const Field* processing = fieldAt(fields, 11);
    if (!processing)
        return;
    const Repetition& first = processing->repetitions.first();
    const QByteArray text = first.components.isEmpty() ? first.value : first.components.first().value;
    if (const std::optional<ProcessingId> id = processingIdFromText(QString::fromUtf8(text)))
        processingId = *id;
}

bool MSH::readVersion(const FieldList& fields, ErrorRecord& error)
{
    const Field* field = fieldAt(fields, 12);
    if (!field)
        return mshFail(error, 12, ErrorCode::UnsupportedVersionId);
    versionText = QString::fromUtf8(field->firstValue());
    version = versionFromText(versionText);
    if (version == Version::Unset)
        return mshFail(error, 12, ErrorCode::UnsupportedVersionId);
    return true;
}

bool MSH::parseMessageType(const QList<Component>& components)
{
    if (components.size() < 2)
        return false;
    triggerEvent = components.at(1).value;
    messageStructure = components.size() == 3 ? components.at(2).value : QByteArray();
    std::optional<QByteArray> structure;
    if (components.size() >= 3)
        structure = messageStructure;
    messageType = messageTypeFrom(components.at(0).value, triggerEvent, structure);
    return true;
}

Repetition MSH::messageTypeRepetition() const
{
    Repetition repetition;
    repetition.components = {Component{messageTypeCode(messageType), {}}, Component{triggerEvent, {}}};
    if (!messageStructure.isEmpty())
        repetition.components.append(Component{messageStructure, {}});
    return repetition;
}

FieldList MSH::serialise(QTextCodec* codec) const
{
    FieldList fields(indexOf(mshFieldCount) + 1);
    const auto put
        = [&](int mshField, const QString& text) { fields[indexOf(mshField)] = valueField(encodeText(codec, text)); };
    put(3, sendingApplication);
    put(5, receivingApplication);
    put(7, formatHl7DateTime(dateTime));
    fields[indexOf(9)] = Field{{messageTypeRepetition()}};
    put(10, QString::fromUtf8(controlId));
    put(11, processingIdText(processingId));
    put(12, hl7::versionText(version));
    put(15, ackTypeText(acceptAckType));
    put(16, ackTypeText(applicationAckType));
    put(18, charset);
    return fields;
}

QByteArray MSH::encodeMsh(const EncodingCharacters& characters) const
{
    const char separator = characters.field;
    const QByteArray twice(2, separator);
    QByteArray line("MSH");
    line += separator;
    line += characters.component;
    line += characters.repetition;
    line += characters.escape;
    line += characters.subcomponent;
    line += separator;
    line += escapedLatin1(sendingApplication, characters) + twice;
    line += escapedLatin1(receivingApplication, characters) + twice;
    line += formatHl7DateTime(dateTime).toLatin1() + twice;
    line += joinRepetition(messageTypeRepetition(), characters);
    line += separator + encodeEscapes(controlId, characters) + separator;
    line += processingIdText(processingId).toLatin1() + separator;
    line += version == Version::Unset ? escapedLatin1(versionText, characters) : hl7::versionText(version).toLatin1();
    if (acceptAckType == AckType::Absent && applicationAckType == AckType::Absent && charset.isEmpty())
        return line;
    line += QByteArray(3, separator) + ackTypeText(acceptAckType).toLatin1();
    line += separator + ackTypeText(applicationAckType).toLatin1();
    if (!charset.isEmpty())
        line += twice + escapedLatin1(charset, characters);
    return line;
}

}
