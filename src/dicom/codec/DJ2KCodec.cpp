/*
 * Answers each codec operation with a refusal and leaves its arguments untouched: output
 * references, buffers and the removeOldRep flag stay as the caller set them. A derived class that
 * supports an operation overrides it; none of these bodies forwards to another, so overriding one
 * does not enable the rest.
 */
#include "dicom/codec/DJ2KCodec.h"

#include <dcmtk/dcmdata/dcerror.h>

OFCondition DJ2KCodec::decode(const DcmRepresentationParameter*, DcmPixelSequence*, DcmPolymorphOBOW&,
                              const DcmCodecParameter*, const DcmStack&, OFBool&) const
{
    return EC_IllegalCall;
}

OFCondition DJ2KCodec::decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence*, const DcmCodecParameter*,
                                   DcmItem*, Uint32, Uint32&, void*, Uint32, OFString&) const
{
    return EC_IllegalCall;
}

OFCondition DJ2KCodec::encode(const Uint16*, const Uint32, const DcmRepresentationParameter*, DcmPixelSequence*&,
                              const DcmCodecParameter*, DcmStack&, OFBool&) const
{
    return EC_IllegalCall;
}

OFCondition DJ2KCodec::encode(const E_TransferSyntax, const DcmRepresentationParameter*, DcmPixelSequence*,
                              const DcmRepresentationParameter*, DcmPixelSequence*&, const DcmCodecParameter*,
                              DcmStack&, OFBool&) const
{
    return EC_IllegalCall;
}

OFBool DJ2KCodec::canChangeCoding(const E_TransferSyntax, const E_TransferSyntax) const
{
    // DCMTK asks this to choose a codec for a conversion, so a derived class must override it
    // along with its coding method to be picked.
    return OFFalse;
}

OFCondition DJ2KCodec::determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                                       const DcmCodecParameter*, DcmItem*, OFString&) const
{
    return EC_IllegalCall;
}
