/*
 * Reads the fields of an OBR segment into typed members and writes them back, leaving the
 * technician, the provider type and the field limit to subclasses. parse hands each filled field
 * to readField, which decodes the modelled positions and puts other filled ones in otherFields
 * undecoded. serialise writes the first four fields itself, then asks fieldAt for one position
 * after another until nothing filled is left. Positions count from 1, so position p sits at list
 * index p - 1.
 */
#include "hl7/segments/OBR.h"

#include "hl7/segments/SegmentFields.h"
#include "hl7/encoding/TextCodec.h"

#include <stdexcept>

namespace hl7 {

using namespace fieldreading;

namespace {

const QByteArray obrSegmentId = QByteArrayLiteral("OBR");
constexpr int servicePosition = 4;
constexpr int technicianPosition = 34;

// An empty code becomes null, so a null pointer is how an absent code looks to codeField and
// fieldAt.
std::shared_ptr<types::CE> readCode(const Repetition& repetition, QTextCodec* codec)
{
    auto code = std::make_shared<types::CE>();
    code->parse(repetition, codec);
    return code->isEmpty() ? nullptr : code;
}

Field codeField(const std::shared_ptr<types::CE>& code, QTextCodec* codec)
{
    return code ? repetitionField(code->serialise(codec)) : Field();
}

}

OBR::OBR() : Segment(SegmentType::OBR)
{
}

bool OBR::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    // The size test must come first, since index 3 is read right after it.
    if (fields.size() < size_t(servicePosition) || fields[servicePosition - 1].repetitions.isEmpty())
        return failAt(error, obrSegmentId, servicePosition, ErrorCode::RequiredFieldMissing);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].repetitions.isEmpty())
            continue;
        try {
            if (!readField(int(i) + 1, fields[i], error, codec))
                return false;
        } catch (const std::out_of_range&) {
            // A field whose reading throws std::out_of_range is left out and the loop goes on,
            // whereas a false result from readField ends the parse.
            continue;
        }
    }
    // The catch above can skip OBR-4 too, so on a fresh object this check turns its absence into a
    // failure.
    return universalServiceId != nullptr;
}

bool OBR::readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    const Repetition& first = firstRepetition(field);
    switch (position) {
    case 1:
        setId = firstText(field, codec).toInt();
        return true;
    case 2:
    case 3:
        return (position == 2 ? placerOrderNumber : fillerOrderNumber).parse(first, error, codec)
            || locateFailure(error, obrSegmentId, position);
    case servicePosition:
        if (isEmptyRepetition(first))
            return failAt(error, obrSegmentId, servicePosition, ErrorCode::RequiredFieldMissing);
        // A repetition that is not empty can still give an empty code, which readCode returns as
        // null; that is reported as a wrong data type, not as a missing field.
        universalServiceId = readCode(first, codec);
        return universalServiceId || failAt(error, obrSegmentId, servicePosition, ErrorCode::DataTypeError);
    case 12:
        if (auto code = readCode(first, codec))
            dangerCode = code;
        return true;
    case 13:
        relevantClinicalInfo = decodeText(codec, first.value);
        return true;
    case 16:
        return readOrderingProvider(first, error, codec);
    case 18:
        placerField1 = decodeText(codec, first.value);
        return true;
    case 20:
        fillerField1 = decodeText(codec, first.value);
        return true;
    case 24:
        diagnosticServiceSection = decodeText(codec, first.value);
        return true;
    case technicianPosition:
        return parseTechnician(first, error, codec) || locateFailure(error, obrSegmentId, technicianPosition);
    case 44:
        if (auto code = readCode(first, codec))
            procedureCode = code;
        return true;
    default:
        // The field is kept whole, with all its repetitions, so that fieldAt can return it as it
        // came.
        if (!isEmptyRepetition(first))
            otherFields[position] = field;
        return true;
    }
}

bool OBR::readOrderingProvider(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    if (isEmptyRepetition(repetition))
        return true;
    // The provider is filled apart and assigned only after a successful parse, so a failure leaves
    // orderingProvider as it was.
    auto provider = makeXcn();
    if (!provider->parse(repetition, error, codec))
        return failAt(error, obrSegmentId, 16, ErrorCode::RequiredFieldMissing);
    orderingProvider = provider;
    return true;
}

std::optional<Field> OBR::fieldAt(int position, QTextCodec* codec) const
{
    const auto text = [codec](const QString& value) { return textField(value, codec); };
    // This table must name the same positions as the switch below and the modelled cases after
    // OBR-4 in readField. A position left out here would be cut off whenever nothing filled
    // follows it.
    const std::pair<int, bool> modelled[] = {
        {12, dangerCode != nullptr},
        {13, !relevantClinicalInfo.isEmpty()},
        {16, orderingProvider != nullptr},
        {18, !placerField1.isEmpty()},
        {20, !fillerField1.isEmpty()},
        {24, !diagnosticServiceSection.isEmpty()},
        {technicianPosition, !isTechnicianEmpty()},
        {44, procedureCode != nullptr},
    };
    // With only placerField1 filled, positions 5 to 17 find content ahead and come out as empty
    // fields, 18 carries the text, and 19 gives nothing, which ends the loop in serialise.
    bool contentAhead = otherFields.lower_bound(position) != otherFields.end();
    for (const auto& [at, filled] : modelled)
        contentAhead = contentAhead || (at >= position && filled);
    if (!contentAhead)
        return std::nullopt;
    switch (position) {
    case 12:
        return codeField(dangerCode, codec);
    case 13:
        return text(relevantClinicalInfo);
    case 16:
        return orderingProvider ? repetitionField(orderingProvider->serialise(codec)) : Field();
    case 18:
        return text(placerField1);
    case 20:
        return text(fillerField1);
    case 24:
        return text(diagnosticServiceSection);
    case technicianPosition:
        return repetitionField(serialiseTechnician(codec));
    case 44:
        return codeField(procedureCode, codec);
    default: {
        const auto kept = otherFields.find(position);
        return kept == otherFields.end() ? Field() : kept->second;
    }
    }
}

FieldList OBR::serialise(QTextCodec* codec) const
{
    FieldList fields{textField(QString::number(setId), codec), repetitionField(placerOrderNumber.serialise(codec)),
                     repetitionField(fillerOrderNumber.serialise(codec)), codeField(universalServiceId, codec)};
    for (int position = servicePosition + 1; position < maxFieldCount(); ++position) {
        std::optional<Field> field = fieldAt(position, codec);
        if (!field)
            break;
        fields.push_back(*field);
    }
    return fields;
}

}
