/*
 * Carries the PSNR and lossless flag of one conversion through DCMTK's polymorphic parameter
 * interface, which copies and compares them.
 */
#include "dicom/codec/DJ2KRepresenatationParameter.h"

#include <cstring>

namespace {
const char* const name = "DJ2KRepresenatationParameter";
}

DJ2KRepresenatationParameter::DJ2KRepresenatationParameter(Uint16 psnr, bool losslessProcess)
    : psnr(psnr), losslessProcess(losslessProcess)
{
}

DcmRepresentationParameter* DJ2KRepresenatationParameter::clone() const
{
    return new DJ2KRepresenatationParameter(*this);
}

const char* DJ2KRepresenatationParameter::className() const
{
    return name;
}

OFBool DJ2KRepresenatationParameter::operator==(const DcmRepresentationParameter& other) const
{
    // The class name stands in for a type check: the cast below is valid only once the names
    // match.
    if (std::strcmp(other.className(), name) != 0)
        return OFFalse;
    const auto& rhs = static_cast<const DJ2KRepresenatationParameter&>(other);
    if (losslessProcess != rhs.losslessProcess)
        return OFFalse;
    // Lossless 0 equals lossless 50, since the PSNR is then ignored; lossy 40 and lossy 50 differ.
    return losslessProcess || psnr == rhs.psnr;
}
