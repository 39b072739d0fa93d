/*
 * Gives typed segments shared helpers to take text and repetitions out of fields, build fields for
 * writing and fill the error record. The failure helpers return false, so a reader can return
 * their result directly.
 */
#include "hl7/segments/SegmentFields.h"

#include "hl7/encoding/TextCodec.h"

#include <stdexcept>

namespace hl7::fieldreading {

bool failAt(ErrorRecord& error, const QByteArray& segmentId, int position, int code, int repetition)
{
    error.fieldPosition = position;
    error.segmentId = segmentId;
    error.severity = Severity::Error;
    error.errorCode = code;
    // Zero means that no repetition was named and leaves the record's value alone.
    if (repetition > 0)
        error.fieldRepetition = repetition;
    return false;
}

bool failTooManyFields(ErrorRecord& error, const QByteArray& segmentId)
{
    // No position is set, because the error concerns the segment as a whole.
    error.segmentId = segmentId;
    error.severity = Severity::Error;
    error.errorCode = ErrorCode::DataTypeError;
    return false;
}

bool locateFailure(ErrorRecord& error, const QByteArray& segmentId, int position, int repetition)
{
    // The record's own code is passed back in, so the data type reader must have set it before.
    return failAt(error, segmentId, position, error.errorCode, repetition);
}

const Repetition& firstRepetition(const Field& field)
{
    if (field.repetitions.isEmpty())
        throw std::out_of_range("field without repetitions");
    return field.repetitions.first();
}

bool isEmptyRepetition(const Repetition& repetition)
{
    return repetition.value.isEmpty() && repetition.components.isEmpty();
}

QString firstText(const Field& field, QTextCodec* codec)
{
    return decodeText(codec, field.firstValue());
}

Field textField(const QString& text, QTextCodec* codec)
{
    return Field{{Repetition{encodeText(codec, text), {}}}};
}

Field repetitionField(const Repetition& repetition)
{
    return Field{{repetition}};
}

}
