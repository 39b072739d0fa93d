#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctag.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The decisions DCMTK's parser makes while it reads a data set, asked of DCMTK's own classes rather
// than read anew: the object it makes of an element, the encoding it guesses for a data set, the
// private creator it keeps of a creator element. A follower of a peer's bytes that takes these
// decisions from here reads them as the parser will.
class DcmParserRules {
public:
    enum class Form {
        // A value the parser reads as bytes, whatever they hold.
        Value,
        // A sequence whose items are encoded as the set around it.
        Sequence,
        // A sequence whose items are encoded in implicit VR little endian (an unknown value of
        // undefined length).
        ImplicitSequence,
        // Encapsulated pixel data: fragments.
        PixelSequence,
        // The parser stops at it with an error.
        Refused,
    };

    // What the parser makes of an element of this tag (the VR it took from the wire or its
    // dictionary, the private creator it found) and length.
    static Form elementForm(const DcmTag& tag, uint32_t length);
    // The encoding the parser guesses for a data set that begins with these bytes.
    static E_TransferSyntax detectedSyntax(const unsigned char* bytes, size_t length);
    // The private creator the parser keeps of an element of this tag (gggg,00xx) and value in
    // this transfer syntax; none when it keeps none (an empty value, a VR other than a string's).
    static std::optional<std::string> privateCreator(const DcmTag& tag, const unsigned char* value, size_t length,
                                                     E_TransferSyntax syntax);
    // Whether DCMTK's dictionary may hold an entry for the tag read without a private creator: an
    // element it can't name (a private element of a block no public entry covers) is, to the
    // parser, any element of its kind. Asked of an index built once from the dictionary (by group
    // and the element's high byte), not of the dictionary.
    static bool dictionaryMayName(uint16_t group, uint16_t element);
};
