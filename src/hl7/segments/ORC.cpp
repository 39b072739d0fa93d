/*
 * Reads the fields of an ORC segment into order control, order numbers, status, response flag and
 * timings, and writes them back. parse checks the field count and the two required fields before
 * readField stores anything, and turns exceptions from reading into error records. Filled
 * positions without a member go to otherFields. serialise sizes its list with fieldCount, so
 * trailing empty fields are not written.
 */
#include "hl7/segments/ORC.h"

#include "hl7/segments/SegmentFields.h"

#include <stdexcept>

namespace hl7 {

using namespace fieldreading;

namespace {
const QByteArray orcSegmentId = QByteArrayLiteral("ORC");
}

ORC::ORC() : Segment(SegmentType::ORC)
{
}

bool ORC::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    if (fields.size() < 2)
        return failAt(error, orcSegmentId, 2, ErrorCode::RequiredFieldMissing);
    if (fields.size() > size_t(maxFieldCount()))
        return failTooManyFields(error, orcSegmentId);
    for (int position : {1, 2}) {
        if (fields[size_t(position) - 1].repetitions.isEmpty())
            return failAt(error, orcSegmentId, position, ErrorCode::RequiredFieldMissing);
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        const int position = int(i) + 1;
        if (fields[i].repetitions.isEmpty())
            continue;
        try {
            // std::out_of_range derives from std::logic_error, so its handler must stay first;
            // otherwise a missing value would be reported as an unknown table value.
            if (!readField(position, fields[i], error, codec))
                return false;
        } catch (const std::out_of_range&) {
            return failAt(error, orcSegmentId, position, ErrorCode::RequiredFieldMissing);
        } catch (const std::logic_error&) {
            return failAt(error, orcSegmentId, position, ErrorCode::TableValueNotFound);
        }
    }
    return true;
}

bool ORC::readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    switch (position) {
    case 1:
        orderControl = orderControlFromText(firstText(field, codec));
        return orderControl != OrderControl::None || failAt(error, orcSegmentId, 1, ErrorCode::TableValueNotFound);
    case 2:
        return placerOrderNumber.parse(firstRepetition(field), error, codec)
            || failAt(error, orcSegmentId, 2, ErrorCode::DataTypeError);
    case 3: {
        // A filler order number that cannot be parsed does not fail the segment. Its error goes to
        // a local record so that the caller's record stays untouched.
        ErrorRecord ignored;
        fillerOrderNumber.parse(firstRepetition(field), ignored, codec);
        return true;
    }
    case 5:
        // Unlike ORC-1, a result of None is accepted here and for ORC-6; fieldCount then treats
        // the field as empty.
        orderStatus = orderStatusFromText(firstText(field, codec));
        return true;
    case 6:
        responseFlag = responseFlagFromText(firstText(field, codec));
        return true;
    case 7:
        // Each repetition adds one timing, in the order received, and serialise writes them back
        // in that order.
        for (const Repetition& repetition : field.repetitions) {
            types::TQ timing;
            timing.parse(repetition, codec);
            quantityTiming.push_back(timing);
        }
        return true;
    default:
        if (!isEmptyRepetition(firstRepetition(field)))
            otherFields[position] = field;
        return true;
    }
}

// Finds the highest filled position, at least 1 and at most maxFieldCount(). With a filler order
// number and an order status the count goes from 1 to 5, and the test for position 3 cannot lower
// it again.
int ORC::fieldCount() const
{
    int count = 1;
    // The map is sorted by position, so its last key is the highest.
    if (!otherFields.empty())
        count = otherFields.rbegin()->first;
    if (!quantityTiming.empty())
        count = std::max(count, 7);
    if (responseFlag != ResponseFlag::None)
        count = std::max(count, 6);
    if (orderStatus != OrderStatus::None)
        count = std::max(count, 5);
    if (!fillerOrderNumber.isEmpty())
        count = std::max(count, 3);
    if (!placerOrderNumber.isEmpty())
        count = std::max(count, 2);
    return std::min(count, maxFieldCount());
}

FieldList ORC::serialise(QTextCodec* codec) const
{
    FieldList fields(static_cast<size_t>(fieldCount()));
    // Keys are positions counted from 1; a key of 0 would index outside the list. The modelled
    // fields are put in afterwards and win over a kept field at the same position.
    for (const auto& [position, field] : otherFields) {
        if (position <= int(fields.size()))
            fields[size_t(position) - 1] = field;
    }
    // Positions beyond the list are dropped. With only the order control and placer order number
    // set, the list has two fields and the calls for 3, 5, 6 and 7 do nothing.
    const auto put = [&fields](int position, const Field& field) {
        if (position <= int(fields.size()))
            fields[size_t(position) - 1] = field;
    };
    put(1, textField(orderControlText(orderControl), codec));
    put(2, repetitionField(placerOrderNumber.serialise(codec)));
    put(3, repetitionField(fillerOrderNumber.serialise(codec)));
    put(5, textField(orderStatusText(orderStatus), codec));
    put(6, textField(responseFlagText(responseFlag), codec));
    Field timing;
    for (const types::TQ& entry : quantityTiming)
        timing.repetitions.append(entry.serialise(codec));
    put(7, timing);
    return fields;
}

}
