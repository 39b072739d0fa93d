#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpixel.h>

// The caller's choice for one conversion into JPEG 2000.
class DJ2KRepresentationParameter : public DcmRepresentationParameter {
public:
    DJ2KRepresentationParameter(Uint16 psnr = 0, bool losslessProcess = true);

    DcmRepresentationParameter* clone() const override;
    const char* className() const override;
    // Lossless parameters are all equal; lossy ones are equal when their PSNR is.
    OFBool operator==(const DcmRepresentationParameter& other) const override;

    Uint16 psnr;  // target in dB of the near-lossless process; 0: 50 for 8-bit, 80 for 16-bit data
    bool losslessProcess;  // the lossless process even for 1.2.840.10008.1.2.4.91
};
