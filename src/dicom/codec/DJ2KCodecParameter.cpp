/*
 * Copies the codec parameter for DCMTK and casts base pointers back to it; a null or foreign
 * pointer yields shared defaults.
 */
#include "dicom/codec/DJ2KCodecParameter.h"

DcmCodecParameter* DJ2KCodecParameter::clone() const
{
    return new DJ2KCodecParameter(*this);
}

const char* DJ2KCodecParameter::className() const
{
    return "DJ2KCodecParameter";
}

const DJ2KCodecParameter& DJ2KCodecParameter::of(const DcmCodecParameter* parameter)
{
    static const DJ2KCodecParameter defaults;
    const auto* own = dynamic_cast<const DJ2KCodecParameter*>(parameter);
    return own ? *own : defaults;
}
