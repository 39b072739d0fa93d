#pragma once

#include "dicom/codec/DJ2KEncoderBase.h"

// Into JPEG 2000 Image Compression, 1.2.840.10008.1.2.4.91: near-lossless unless the
// representation parameter asks for the lossless process.
class DJ2KNearLosslessEncoder : public DJ2KEncoderBase {
public:
    E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000; }
};
