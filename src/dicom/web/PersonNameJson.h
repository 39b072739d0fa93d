#pragma once

#include <iosfwd>

class DcmJsonFormat;

// The DICOM JSON values of a person name element, written in one pass over its text with the
// toolkit's rules: each value an object of its component groups that hold a significant character
// (Alphabetic, Ideographic, Phonetic; a fourth group is dropped), components that are empty kept
// as carets before written ones, padding spaces dropped, a value with nothing significant null;
// no "Value" at all when no value holds anything. The toolkit's own writer measures the rest of
// the whole text for every component it writes, which costs the square of the values' count.
class PersonNameJson {
public:
    // `text` to `end` is the element's whole text.
    static void writeValues(std::ostream& out, const char* text, const char* end, DcmJsonFormat& format);
};
