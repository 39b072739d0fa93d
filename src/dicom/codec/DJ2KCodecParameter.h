#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>

// When a conversion would give the object a new SOP Instance UID. Conversions of this system keep
// the UID whatever the value (the index row and the file must name the same object); the field
// keeps the parameter's documented shape.
enum J2K_UIDCreation { EJ2KUC_default = 0, EJ2KUC_always = 1, EJ2KUC_never = 2 };

// Planar configuration of decompressed colour data.
enum J2K_PlanarConfiguration {
    EJ2KPC_restore = 0,  // from the dataset; absent or invalid: as EJ2KPC_auto
    EJ2KPC_auto = 1,  // from SOP class and photometric interpretation
    EJ2KPC_colorByPixel = 2,
    EJ2KPC_colorByPlane = 3
};

// Settings of the JPEG 2000 codecs, fixed at registration and shared by every conversion.
class DJ2KCodecParameter : public DcmCodecParameter {
public:
    DcmCodecParameter* clone() const override;
    const char* className() const override;

    // The parameter a codec was registered with, or the defaults when it has none of this class.
    static const DJ2KCodecParameter& of(const DcmCodecParameter* parameter);

    J2K_UIDCreation uidCreation = EJ2KUC_never;
    J2K_PlanarConfiguration planarConfiguration = EJ2KPC_restore;
    bool ignoreOffsetTable = false;
    bool convertToSC = false;
    bool customCodeBlockSize = false;
    Uint16 codeBlockWidth = 64;
    Uint16 codeBlockHeight = 64;
    Uint32 fragmentSize = 0;  // kilobytes per fragment, 0 for one fragment per frame
    bool createOffsetTable = true;
    bool preferCookedEncoding = true;  // lossless conversions go through the rendered image
};
