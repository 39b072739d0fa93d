#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Field.h"

#include <QString>

#include <algorithm>
#include <stdexcept>

class QTextCodec;

// How the typed segments read their fields and report where reading failed.
namespace hl7::fieldreading {

// Fills the record for a failure at a field (and repetition) of the segment; false.
bool failAt(ErrorRecord& error, const QByteArray& segmentId, int position, int code, int repetition = 0);
// A failure of a data type reader inside a field: its code and component stay, the location is
// added; false.
bool locateFailure(ErrorRecord& error, const QByteArray& segmentId, int position, int repetition = 0);

// A segment with more fields than its version defines: a data type error of the segment; false.
bool failTooManyFields(ErrorRecord& error, const QByteArray& segmentId);

// Reads the first `count` fields in order with read(position, field); a reader that finds a
// required repetition absent (std::out_of_range) fails the segment at that position.
template <typename Reader>
bool readFieldsInOrder(const FieldList& fields, size_t count, ErrorRecord& error, const QByteArray& segmentId,
                       Reader read)
{
    for (size_t i = 0; i < std::min(fields.size(), count); ++i) {
        const int position = int(i) + 1;
        try {
            if (!read(position, fields[i]))
                return false;
        } catch (const std::out_of_range&) {
            return failAt(error, segmentId, position, ErrorCode::RequiredFieldMissing);
        }
    }
    return true;
}

// The first repetition; std::out_of_range for a field without repetitions.
const Repetition& firstRepetition(const Field& field);
// A repetition without value and components.
bool isEmptyRepetition(const Repetition& repetition);
// The first repetition's own value as text; empty for a field without repetitions.
QString firstText(const Field& field, QTextCodec* codec);

Field textField(const QString& text, QTextCodec* codec);
Field repetitionField(const Repetition& repetition);

}
