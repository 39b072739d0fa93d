/*
 * Converts between raw bytes and HL7 escape sequences, using the separators of the message at
 * hand. encodeEscapes works on a whole value, while decodeEscape takes a single sequence already
 * cut out from between its escape characters. Each sequence the encoder writes is one the decoder
 * can turn back into the same byte.
 */
#include "hl7/encoding/Escapes.h"

#include <cctype>

namespace hl7 {

namespace {

// The hexadecimal digits of the text taken in pairs from the end; a digit left over at the
// front forms the first byte alone. Every other character is ignored.
QByteArray bytesFromHex(const QByteArray& text)
{
    QByteArray digits;
    for (char c : text) {
        // The cast matters: bytes above 127 may be negative as char, which isxdigit does not
        // allow.
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    }
    if (digits.size() % 2 != 0)
        digits.prepend('0');
    return QByteArray::fromHex(digits);
}

QByteArray escapesWrapped(const EncodingCharacters& characters, const QByteArray& text)
{
    return characters.escape + text + characters.escape;
}

}

QByteArray decodeEscape(const QByteArray& text, const EncodingCharacters& characters)
{
    if (text == "F")
        return QByteArray(1, characters.field);
    if (text == "S")
        return QByteArray(1, characters.component);
    if (text == "T")
        return QByteArray(1, characters.subcomponent);
    if (text == "R")
        return QByteArray(1, characters.repetition);
    if (text == "E")
        return QByteArray(1, characters.escape);
    if (text == ".br")
        return QByteArray(1, '\n');
    // The leading X may stay in the text, as it is no hexadecimal digit and gets skipped: "X0D0A"
    // gives the bytes 0D and 0A.
    if (text.startsWith('X'))
        return bytesFromHex(text);
    return escapesWrapped(characters, text);
}

QByteArray encodeEscapes(const QByteArray& value, const EncodingCharacters& characters)
{
    QByteArray out;
    if (value.isEmpty())
        return out;
    out.reserve(value.size() + value.size() / 10);
    // One pass over the input, so the escape characters added to the output are not escaped again:
    // "A|B" becomes "A\F\B" with the standard set.
    for (char c : value) {
        if (c == characters.field)
            out += escapesWrapped(characters, "F");
        else if (c == characters.component)
            out += escapesWrapped(characters, "S");
        else if (c == characters.subcomponent)
            out += escapesWrapped(characters, "T");
        else if (c == characters.repetition)
            out += escapesWrapped(characters, "R");
        else if (c == characters.escape)
            out += escapesWrapped(characters, "E");
        else if (c == '\r')
            out += escapesWrapped(characters, "X0D");
        else if (c == '\n')
            out += escapesWrapped(characters, ".br");
        else
            out += c;
    }
    return out;
}

}
