#pragma once

#include "dicom/web/ExactJsonValue.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcelem.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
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
    // A JSON number as the text of an IS or DS element: the number's own text when it fits the VR
    // (IS: an integer of 32 bits in at most 12 characters; DS: at most 16), else the shortest text
    // that reads back as the same number (IS: its digits; DS: the same double) when that fits, else
    // (DS) the nearest text of 16 characters, as the peers' DICOM libraries round a computed double.
    // A client's 70.3 stays "70.3", where its nearest double would be another decimal value.
    static Fit decimalText(const QByteArray& number, DcmEVR vr, QString& text);
    // A JSON number as the text of any other text element: an integer of up to 64 bits by its exact
    // digits, any other number as its nearest double with 17 significant digits, as it always was;
    // nullopt for a number no double holds.
    static std::optional<QString> text(const QByteArray& number);
    // Whether a value of an IS or DS element is written as its VR writes a number, so that the
    // writers send it back as a JSON number a JSON reader takes again: spaces around it, a sign,
    // digits (DS: a fraction and an exponent, a double neither infinite nor rounded to zero; IS: an
    // integer of 32 bits). An empty value fits; NaN, infinities and other texts don't.
    static Fit textFit(std::string_view value, DcmEVR vr);
    // A value of an IS or DS element as a JSON number every strict JSON reader takes ("+5" as 5,
    // "00012" as 12, ".5" as 0.5, "5." as 5.0, "1.e0" as 1.0e0); nullopt for an empty value and for
    // one that its VR doesn't hold as a number or no double holds, which go as null or a string.
    static std::optional<std::string> jsonNumber(std::string_view value, DcmEVR vr);
};
