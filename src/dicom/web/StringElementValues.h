#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofstring.h>

#include <vector>

class DcmByteString;
class DcmObject;

// The values of a text element that may hold several (AE, AS, CS, DA, DS, DT, IS, LO, PN, SH, TM,
// UC, UI), each as the toolkit's getOFString(value, index) gives it, found in one pass over the
// element's whole text. That call scans the text from its start for every index, so writing the
// values one by one through it costs the square of their count.
class StringElementValues {
public:
    // The element when it is such a text element; null for any other (single texts, binary values,
    // sequences).
    static DcmByteString* multiValued(DcmObject& object);
    // Every value, split at the backslashes and stripped of padding as the toolkit strips it for
    // the element's VR; none for an empty element.
    static std::vector<OFString> of(DcmByteString& element);
};
