/*
 * Reads and writes the timing of an order. The set ID, start, end and duration have typed members,
 * and other filled fields are kept as they came, by position. Writing first works out how many
 * fields are needed, then places the kept fields and puts the typed ones in last.
 */
#include "hl7/segments/v251/TQ1.h"

#include "hl7/encoding/DateTime.h"
#include "hl7/segments/SegmentFields.h"

namespace hl7::v251 {

using namespace hl7::fieldreading;

namespace {

const QByteArray tq1SegmentId = QByteArrayLiteral("TQ1");
constexpr int startPosition = 7;
constexpr int endPosition = 8;
constexpr int durationPosition = 13;

}

// A field without repetitions reads as an empty one and is passed over, so a stored segment
// reads back.
bool TQ1::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].repetitions.isEmpty())
            continue;
        if (!readField(int(i) + 1, fields[i], error, codec))
            return false;
    }
    return true;
}

bool TQ1::readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    switch (position) {
    case 1: {
        bool ok = false;
        // The flag is needed because toInt gives 0 for text that is no number, and 0 means no set
        // ID when writing.
        setId = firstText(field, codec).toInt(&ok, 10);
        return ok || failAt(error, tq1SegmentId, 1, ErrorCode::DataTypeError);
    }
    case startPosition:
    case endPosition: {
        // A blank date is no error and leaves the member as it was.
        if (isEmptyRepetition(field.repetitions.first()))
            return true;
        const QDateTime value = parseHl7DateTime(firstText(field, codec));
        (position == startPosition ? startDateTime : endDateTime) = value;
        // The value is already stored here, so after a failure the member holds an invalid date.
        return value.isValid() || failAt(error, tq1SegmentId, position, ErrorCode::DataTypeError);
    }
    case durationPosition:
        return occurrenceDuration.parse(field.repetitions.first(), error, codec)
            || locateFailure(error, tq1SegmentId, durationPosition);
    default:
        if (!field.isEmpty())
            otherFields[position] = field;
        return true;
    }
}

bool TQ1::hasDuration() const
{
    return occurrenceDuration.quantity != 0 || !occurrenceDuration.units.isEmpty();
}

FieldList TQ1::serialise(QTextCodec* codec) const
{
    // The count becomes the highest position in use, tested in ascending order: a set ID gives 1,
    // a start 7, an end 8, and a kept field 9 then raises it to 9.
    int count = startDateTime.isValid() ? startPosition : (setId != 0 ? 1 : 0);
    if (endDateTime.isValid())
        count = endPosition;
    if (hasDuration())
        count = durationPosition;
    // The map is sorted by position, so its last key is the highest kept field.
    if (!otherFields.empty())
        count = std::max(count, otherFields.rbegin()->first);
    FieldList fields;
    fields.reserve(14);
    fields.resize(size_t(count));
    for (const auto& [position, field] : otherFields)
        fields[size_t(position) - 1] = field;
    // Positions past the count are skipped. Nothing is lost, because a filled member has already
    // raised the count to its own position.
    const auto put = [&fields](int position, const Field& field) {
        if (position <= int(fields.size()))
            fields[size_t(position) - 1] = field;
    };
    put(1, setId != 0 ? textField(QString::number(setId), codec) : Field());
    put(startPosition, startDateTime.isValid() ? textField(formatHl7DateTime(startDateTime), codec) : Field());
    put(endPosition, endDateTime.isValid() ? textField(formatHl7DateTime(endDateTime), codec) : Field());
    put(durationPosition, hasDuration() ? repetitionField(occurrenceDuration.serialise(codec)) : Field());
    return fields;
}

}
