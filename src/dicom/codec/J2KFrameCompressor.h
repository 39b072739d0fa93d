#pragma once

#include "dicom/codec/J2KFrameSamples.h"
#include "dicom/codec/OpjHandles.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcofsetl.h>
#include <dcmtk/ofstd/ofcond.h>
#include <dcmtk/ofstd/ofstring.h>

class DcmPixelSequence;
class DicomImage;
class DJ2KCodecParameter;

// One frame of native pixel data as stored in the dataset.
struct J2KRawFrame {
    const Uint8* data = nullptr;
    Uint16 bitsAllocated = 0;
    Uint16 columns = 0;
    Uint16 rows = 0;
    Uint16 samplesPerPixel = 0;
    Uint16 planarConfiguration = 0;
    bool isSigned = false;
};

// How a frame is to be coded.
struct J2KQuality {
    bool lossless = true;
    Uint16 psnr = 0;  // of the near-lossless process; 0: 50 dB for 8-bit, 80 dB for 16-bit samples
};

// Turns frames into JPEG 2000 codestreams with OpenJPEG and appends each to a pixel sequence,
// recording its offset for the Basic Offset Table.
class J2KFrameCompressor {
public:
    J2KFrameCompressor(DcmPixelSequence& sequence, const DJ2KCodecParameter& parameter,
                       const OFString& photometricInterpretation);

    // Frame `frame` of the image's intermediate pixel data.
    OFCondition compressRenderedFrame(const DicomImage* image, unsigned long frame, const J2KQuality& quality);
    // One frame of native pixel data, always lossless.
    OFCondition compressRawFrame(const J2KRawFrame& frame);

    const DcmOffsetList& offsets() const { return m_offsets; }
    // Bytes of all codestreams appended so far.
    Uint64 compressedSize() const { return m_compressedSize; }

    static OFCondition frameToOpjImage(const J2KFrameSamples& samples, const opj_cparameters_t& parameters,
                                       OpjImage& image);

private:
    OFCondition compress(const J2KFrameSamples& samples, const J2KQuality& quality);
    void setQuality(opj_cparameters_t& parameters, const J2KFrameSamples& samples, const J2KQuality& quality) const;

    DcmPixelSequence& m_sequence;
    const DJ2KCodecParameter& m_parameter;
    OPJ_COLOR_SPACE m_colorSpace;
    DcmOffsetList m_offsets;
    Uint64 m_compressedSize = 0;
};
