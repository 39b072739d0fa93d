#pragma once

#include "hl7/encoding/EncodingCharacters.h"
#include "hl7/encoding/Field.h"

namespace hl7 {

// Splits a segment body (the bytes after the id and its field separator; for MSH from the field
// separator that ends MSH-2) into fields, repetitions, components and subcomponents, decoding
// each escape sequence once, and dropping the spaces and NUL bytes that pad the end of a value.
// Throws std::runtime_error "Escape sequence is not closed".
FieldList splitFields(const QByteArray& body, const EncodingCharacters& characters);

}
