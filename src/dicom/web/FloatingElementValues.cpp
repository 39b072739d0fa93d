#include "dicom/web/FloatingElementValues.h"

#include <dcmtk/dcmdata/dcelem.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The shortest text that reads back as the number, laid out as the toolkit's "%.17g" (FL: "%.9g")
// lays its values out: in plain digits unless its exponent is below -4 or reaches that precision,
// so that values the toolkit already wrote exactly keep their text (100000, not 1e+05).
template <typename Number>
FloatingElementValues::Value valueText(Number number, int toolkitPrecision)
{
    if (std::isnan(number))
        return {"NaN", false};
    if (std::isinf(number))
        return {number < 0 ? "-inf" : "inf", false};
    char text[400];
    const std::to_chars_result scientific
        = std::to_chars(text, text + sizeof text, number, std::chars_format::scientific);
    const char* exponentMark = std::find(text, scientific.ptr, 'e');
    int exponent = 0;
    if (exponentMark != scientific.ptr)
        std::from_chars(exponentMark + (exponentMark[1] == '+' ? 2 : 1), scientific.ptr, exponent);
    if (exponent < -4 || exponent >= toolkitPrecision)
        return {std::string(text, scientific.ptr), true};
    const std::to_chars_result plain = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed);
    return {std::string(text, plain.ptr), true};
}

template <typename Number>
FloatingElementValues::Read valuesOf(DcmElement& element, OFCondition (DcmElement::*get)(Number*&), int precision)
{
    FloatingElementValues::Read read;
    Number* numbers = nullptr;
    read.status = (element.*get)(numbers);
    if (read.status.bad() || !numbers)
        return read;
    const size_t count = element.getLength() / sizeof(Number);
    read.values.reserve(count);
    for (size_t index = 0; index < count; ++index)
        read.values.push_back(valueText(numbers[index], precision));
    return read;
}

}  // namespace

DcmElement* FloatingElementValues::of(DcmObject& object)
{
    const DcmEVR vr = object.ident();
    return vr == EVR_FD || vr == EVR_FL ? dynamic_cast<DcmElement*>(&object) : nullptr;
}

FloatingElementValues::Read FloatingElementValues::values(DcmElement& element)
{
    if (element.isEmpty())
        return {};
    if (element.ident() == EVR_FD)
        return valuesOf<Float64>(element, &DcmElement::getFloat64Array, 17);
    return valuesOf<Float32>(element, &DcmElement::getFloat32Array, 9);
}
