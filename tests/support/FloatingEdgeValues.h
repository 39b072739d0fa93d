#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctypes.h"
#include "dcmtk/dcmdata/dcvr.h"

#include <string>
#include <vector>

class DcmItem;
class DcmTagKey;

// FD and FL values at the edges of their types (largest, smallest normal and subnormal, values
// without an exact binary form, -0, NaN and the infinities), each with the text DICOM JSON and XML
// answers give it: the shortest that reads back as the same double (FL: the same float); NaN and
// the infinities as "NaN", "inf" and "-inf".
namespace FloatingEdgeValues {

struct Case {
    DcmEVR vr;
    double value;  // an FL case's value is a float's
    const char* text;
};

const std::vector<Case>& cases();
// The case's value as a DICOM JSON answer writes it: its text, quoted when it is no finite number;
// -0 as "-0.0", which JSON readers take for a negative zero, where "-0" reads as the integer 0.
std::string jsonToken(const Case& c);
std::vector<double> values(DcmEVR vr);
// Puts the values of the VR's cases into one element of the item.
bool put(DcmItem& item, const DcmTagKey& tag, DcmEVR vr);
// Whether `read` is the value stored, NaN for NaN. -0 equals 0 here: Qt's JSON reader takes the
// text "-0" for the integer 0, so the sign of a zero is checked on the text.
bool same(double stored, double read);

}
