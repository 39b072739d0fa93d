#pragma once

#include "dicom/codec/DJ2KCodec.h"

// Compresses native pixel data into JPEG 2000. The rendered encoding lets a DicomImage prepare
// the samples (every near-lossless conversion, and lossless ones while the codec parameter prefers
// it); the raw encoding codes the stored samples as they lie. Conversions never give the object a
// new SOP Instance UID, and the lossy-compression attributes are written only when the codestream
// is in fact lossy. Stateless: one object serves concurrent conversions.
class DJ2KEncoderBase : public DJ2KCodec {
public:
    OFCondition encode(const Uint16* pixelData, const Uint32 length, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& pixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;

    // From any syntax whose pixel data is not encapsulated to supportedTransferSyntax().
    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override;

    virtual E_TransferSyntax supportedTransferSyntax() const = 0;
};
