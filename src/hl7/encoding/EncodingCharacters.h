#pragma once

#include <QByteArray>

namespace hl7 {

// The separators and the escape character of one message, in the order the reader and writer
// index them. Outgoing messages always use the standard set.
struct EncodingCharacters {
    char field = '|';
    char component = '^';
    char subcomponent = '&';
    char escape = '\\';
    char repetition = '~';
};

}
