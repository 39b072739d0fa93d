#pragma once

#include "dicom/codec/DJ2KEncoderBase.h"

// Into JPEG 2000 Image Compression (Lossless Only), 1.2.840.10008.1.2.4.90.
class DJ2KLosslessEncoder : public DJ2KEncoderBase {
public:
    E_TransferSyntax supportedTransferSyntax() const override { return EXS_JPEG2000LosslessOnly; }
};
