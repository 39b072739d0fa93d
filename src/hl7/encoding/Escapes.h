#pragma once

#include "hl7/encoding/EncodingCharacters.h"

namespace hl7 {

// The bytes one escape sequence stands for; text is what stood between the two escape
// characters. Sequences without a meaning here come back unchanged, escape characters included.
QByteArray decodeEscape(const QByteArray& text, const EncodingCharacters& characters);

// The value with every separator, escape character, carriage return and line feed escaped, so
// that no value can end a field, a segment or a frame.
QByteArray encodeEscapes(const QByteArray& value, const EncodingCharacters& characters);

}
