#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <string>
#include <vector>

class DcmElement;
class DcmObject;

// The values of an FD or FL element as DICOM JSON and XML answers write them: each a text that
// reads back as the same double (FL: the same float), so that what is stored comes back exactly and
// a finite value stays finite: the shortest such text, in the toolkit's layout (plain digits or an
// exponent, as it chose); NaN and the infinities as "NaN", "inf" and "-inf", which a JSON body can
// only hold as strings.
class FloatingElementValues {
public:
    struct Value {
        std::string text;
        bool finite;  // a number in JSON, a string otherwise
    };
    struct Read {
        OFCondition status;
        std::vector<Value> values;  // none for an empty element or a value that can't be read
    };

    // The element when it holds FD or FL values; null for any other (OD and OF are binary).
    static DcmElement* of(DcmObject& object);
    static Read values(DcmElement& element);
};
