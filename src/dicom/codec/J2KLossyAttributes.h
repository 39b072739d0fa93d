#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

class DcmItem;

// The attributes that tell a reader an image went through lossy JPEG 2000 compression.
class J2KLossyAttributes {
public:
    // Image Type DERIVED, Derivation Description and Code Sequence, Lossy Image Compression "01",
    // and the ratio and method appended to those of earlier lossy steps.
    static OFCondition write(DcmItem& dataset, Uint16 psnr, double ratio);

private:
    static OFCondition updateDerivationDescription(DcmItem& dataset, Uint16 psnr, const OFString& ratio);
    static OFCondition updateLossyCompressionRatio(DcmItem& dataset, const OFString& ratio);
};
