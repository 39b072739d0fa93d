#include "dicom/web/FloatingElementValues.h"

#include <dcmtk/dcmdata/dcelem.h>

#include <charconv>
#include <cmath>

namespace {

template <typename Number>
FloatingElementValues::Value valueText(Number number)
{
    if (std::isnan(number))
        return {"NaN", false};
    if (std::isinf(number))
        return {number < 0 ? "-inf" : "inf", false};
    // Without a format or precision the text is the shortest that reads back as `number`.
    char text[64];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, number);
    return {std::string(text, written.ptr), true};
}

template <typename Number>
FloatingElementValues::Read valuesOf(DcmElement& element, OFCondition (DcmElement::*get)(Number*&))
{
    FloatingElementValues::Read read;
    Number* numbers = nullptr;
    read.status = (element.*get)(numbers);
    if (read.status.bad() || !numbers)
        return read;
    const size_t count = element.getLength() / sizeof(Number);
    read.values.reserve(count);
    for (size_t index = 0; index < count; ++index)
        read.values.push_back(valueText(numbers[index]));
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
        return valuesOf<Float64>(element, &DcmElement::getFloat64Array);
    return valuesOf<Float32>(element, &DcmElement::getFloat32Array);
}
