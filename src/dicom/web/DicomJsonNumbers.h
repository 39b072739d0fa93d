#pragma once

#include "dicom/web/ExactJsonValue.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcelem.h"

#include <QByteArray>
#include <QString>

#include <string_view>
#include <vector>

// DICOM JSON values as numbers of an element, read exactly from their own text: a JSON number, or
// a string holding one (DICOM JSON sends IS, DS, SV and UV so too). A value outside its VR's range,
// or a fraction for an integer VR, is refused, never wrapped, clamped or cut.
class DicomJsonNumbers {
public:
    enum class Fit { Fits, NoNumber, NoInteger, OutOfRange };

    // Whether the element holds numbers in binary form: US, SS, UL, SL, SV, UV, FL or FD.
    static bool holdsBinary(const DcmElement& element);
    // Into such an element. FL and FD also take the strings "NaN", "inf" and "-inf"; one null or
    // empty value leaves it empty.
    static Fit putBinary(const std::vector<ExactJsonValue>& values, DcmElement& element);
    // A JSON number as the text of an IS element: an integer of 32 bits.
    static Fit integerStringFit(const QByteArray& number);
    // A JSON number as the text of any other text element: an integer of up to 64 bits by its exact
    // digits, any other number as its nearest double with 17 significant digits, as it always was.
    static QString text(const QByteArray& number);
    // Whether a value of an IS or DS element, when it is one the writers send back as a JSON number,
    // is one that a JSON reader takes again: an integer of 32 bits, a double that is neither
    // infinite nor rounded to zero. A value of any other form is kept as text, and sent back so.
    static Fit textFit(std::string_view value, DcmEVR vr);
};
