#pragma once

#include "hl7/encoding/EncodingCharacters.h"
#include "hl7/encoding/Field.h"

namespace hl7 {

// The vertical-bar form of the field model, every value escaped.
QByteArray joinComponent(const Component& component, const EncodingCharacters& characters);
QByteArray joinRepetition(const Repetition& repetition, const EncodingCharacters& characters);
QByteArray joinField(const Field& field, const EncodingCharacters& characters);
// The id followed, for every field, by the field separator and the field.
QByteArray joinSegmentLine(const QByteArray& id, const FieldList& fields, const EncodingCharacters& characters);

}
