/*
 * Converts between a list of error records and a segment that keeps locations in ERR-2, codes in
 * ERR-3 and severity in ERR-4. Parsing must run readLocations first, since it creates the records
 * that readCodes then completes by index; the single severity is applied to all of them last.
 * errorTexts runs parallel to errors, one entry for each record. Serialising writes a location for
 * each record that has one, but the code, text and severity of the first record only.
 */
#include "hl7/segments/v251/ERR.h"

#include "hl7/segments/SegmentFields.h"
#include "hl7/encoding/TextCodec.h"
#include "hl7/types/CE.h"
#include "hl7/types/Parts.h"

#include <array>

namespace hl7::v251 {

using namespace hl7::fieldreading;

namespace {

constexpr int locationPosition = 2;
constexpr int codePosition = 3;
constexpr int severityPosition = 4;
// Counted from 1, so the text stands at index 8.
constexpr int userMessageComponent = 9;

bool failLocation(ErrorRecord& error, int code, int component, int repetition)
{
    error.errorCode = code;
    error.severity = Severity::Error;
    error.fieldPosition = locationPosition;
    error.componentNumber = component;
    error.fieldRepetition = repetition;
    return false;
}

bool errFail(ErrorRecord& error, int position, int code)
{
    error.errorCode = code;
    error.severity = Severity::Error;
    error.fieldPosition = position;
    return false;
}

// Lists the numbers in the order of ERR-2 components 2 to 6, so index 0 belongs to component 2.
// The pointers are valid only as long as the record. The const overload must keep the same order,
// because reading uses this one and writing the other.
std::array<int*, 5> locationsOf(ErrorRecord& record)
{
    return {&record.segmentSequence, &record.fieldPosition, &record.fieldRepetition, &record.componentNumber,
            &record.subComponentNumber};
}

std::array<int, 5> locationsOf(const ErrorRecord& record)
{
    return {record.segmentSequence, record.fieldPosition, record.fieldRepetition, record.componentNumber,
            record.subComponentNumber};
}

Repetition locationRepetition(const ErrorRecord& record, QTextCodec* codec)
{
    const std::array<int, 5> locations = locationsOf(record);
    QList<Component> components{Component{record.segmentId, {}}};
    // Zero stands for an absent number and becomes an empty component, not the text 0, so the
    // numbers after it keep their places.
    for (int location : locations)
        components.append(Component{location ? encodeText(codec, QString::number(location)) : QByteArray(), {}});
    return hl7::types::componentRepetition(components);
}

}

void ERR::addError(const ErrorRecord& record)
{
    errors.push_back(record);
    // An empty text keeps the two lists the same length.
    errorTexts.append(QString());
}

bool ERR::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    errors.clear();
    errorTexts.clear();
    if (fields.size() < size_t(severityPosition))
        return errFail(error, codePosition, ErrorCode::RequiredFieldMissing);
    if (!readLocations(fields[locationPosition - 1], error, codec)
        || !readCodes(fields[codePosition - 1], error, codec))
        return false;
    const QString severity = decodeText(codec, firstRepetition(fields[severityPosition - 1]).value);
    // The index is cast to Severity below, so the order of the letters must match that enum. Text
    // outside the list gives -1 and fails.
    const int level = QStringList{"W", "I", "E"}.indexOf(severity);
    if (level < 0)
        return errFail(error, severityPosition, ErrorCode::DataTypeError);
    for (ErrorRecord& record : errors)
        record.severity = Severity(level);
    // Index 4 is ERR-5, the first position without handling of its own; a non-empty field there is
    // kept under key 5.
    for (size_t i = severityPosition; i < fields.size(); ++i) {
        if (!fields[i].isEmpty())
            otherFields[int(i) + 1] = fields[i];
    }
    return !errors.empty();
}

bool ERR::readLocations(const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    for (int r = 1; r <= field.repetitions.size(); ++r) {
        const Repetition& repetition = field.repetitions.at(r - 1);
        // A skipped repetition adds no record, but r still counts it, so a later failure names the
        // repetition as it stands in the message.
        if (isEmptyRepetition(repetition))
            continue;
        ErrorRecord record;
        // A plain value names only the segment, and the record's numbers keep their defaults.
        if (repetition.components.isEmpty()) {
            record.segmentId = repetition.value;
            errors.push_back(record);
            continue;
        }
        const QList<Component>& parts = repetition.components;
        record.segmentId = parts.at(0).value;
        if (parts.size() < 2)
            return failLocation(error, ErrorCode::RequiredFieldMissing, 2, r);
        // Six components are the segment id and five numbers. The limit also keeps the index into
        // targets in range, as component 6 uses its last entry, 4.
        if (parts.size() > 6)
            return failLocation(error, ErrorCode::DataTypeError, 7, r);
        const std::array<int*, 5> targets = locationsOf(record);
        for (int c = 2; c <= parts.size(); ++c) {
            // Each component present must be a decimal number, and an empty one fails too. PID^1^5
            // sets segmentSequence to 1 and fieldPosition to 5.
            bool ok = false;
            *targets[size_t(c) - 2] = decodeText(codec, parts.at(c - 1).value).toInt(&ok, 10);
            if (!ok)
                return failLocation(error, ErrorCode::DataTypeError, c == 2 ? 3 : c, r);
        }
        errors.push_back(record);
    }
    // One empty text for each record lets readCodes assign by index.
    errorTexts = QStringList();
    for (size_t i = 0; i < errors.size(); ++i)
        errorTexts.append(QString());
    return true;
}

bool ERR::readCodes(const Field& field, ErrorRecord&, QTextCodec* codec)
{
    // Taken before the loop, because errors grows inside it. With two locations and three codes,
    // the first two codes complete the located records and the third becomes a new record without
    // a location.
    const size_t located = errors.size();
    for (int k = 0; k < field.repetitions.size(); ++k) {
        const Repetition& repetition = field.repetitions.at(k);
        hl7::types::CE code;
        code.parse(repetition, codec);
        const QString text = repetition.components.size() >= userMessageComponent
            ? hl7::types::textOf(repetition.components.at(userMessageComponent - 1), codec)
            : QString();
        if (size_t(k) < located) {
            errors[size_t(k)].errorCode = code.identifier.toInt();
            errorTexts[k] = text;
        } else {
            ErrorRecord record;
            record.errorCode = code.identifier.toInt();
            errors.push_back(record);
            errorTexts.append(text);
        }
    }
    return true;
}

FieldList ERR::serialise(QTextCodec* codec) const
{
    FieldList fields(static_cast<size_t>(severityPosition));
    for (const ErrorRecord& record : errors) {
        const std::array<int, 5> locations = locationsOf(record);
        // A record with neither a segment id nor a non-zero number gets no repetition in ERR-2.
        const bool located = !record.segmentId.isEmpty()
            || std::any_of(locations.begin(), locations.end(), [](int location) { return location != 0; });
        if (located)
            fields[locationPosition - 1].repetitions.append(locationRepetition(record, codec));
    }
    if (!errors.empty()) {
        const ErrorRecord& first = errors.front();
        QList<Component> code
            = hl7::types::textComponents({QString::number(first.errorCode), errorCodeText(first.errorCode)}, codec);
        // Padding to eight components makes the text the ninth, where readCodes looks for it.
        // Without a text the code stays short.
        if (!errorTexts.value(0).isEmpty()) {
            while (code.size() < userMessageComponent - 1)
                code.append(Component());
            code.append(hl7::types::textComponent(errorTexts.value(0), codec));
        }
        fields[codePosition - 1] = repetitionField(hl7::types::componentRepetition(code));
        fields[severityPosition - 1] = textField(severityText(first.severity), codec);
    }
    // Kept fields go back to their own positions: one at 8 grows the four fields to eight and
    // leaves 5 to 7 empty unless they were kept too.
    for (const auto& [position, field] : otherFields) {
        if (fields.size() < size_t(position))
            fields.resize(size_t(position));
        fields[size_t(position) - 1] = field;
    }
    return fields;
}

}
