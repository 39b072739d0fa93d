/*
 * Lets DCMTK copy and compare a conversion's PSNR and lossless flag through the base class alone.
 */
#include "dicom/codec/DJ2KRepresentationParameter.h"

#include <cstring>

namespace {
const char* const name = "DJ2KRepresentationParameter";
}

DJ2KRepresentationParameter::DJ2KRepresentationParameter(Uint16 psnr, bool losslessProcess)
    : psnr(psnr), losslessProcess(losslessProcess)
{
}

DcmRepresentationParameter* DJ2KRepresentationParameter::clone() const
{
    // The caller owns the copy.
    return new DJ2KRepresentationParameter(*this);
}

const char* DJ2KRepresentationParameter::className() const
{
    return name;
}

OFBool DJ2KRepresentationParameter::operator==(const DcmRepresentationParameter& other) const
{
    // Must precede the cast, which checks nothing itself; a parameter of another class is simply
    // unequal.
    if (std::strcmp(other.className(), name) != 0)
        return OFFalse;
    const auto& rhs = static_cast<const DJ2KRepresentationParameter&>(other);
    // Past this test both flags agree, so looking at one of them below is enough.
    if (losslessProcess != rhs.losslessProcess)
        return OFFalse;
    return losslessProcess || psnr == rhs.psnr;
}
