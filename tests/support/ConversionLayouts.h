#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QString>

#include <memory>

// Stored pixel data of the layouts whose conversion into another syntax is easily made wrong, for
// tests that compare what a retrieval sends with what converting the whole object gives.
namespace ConversionLayouts {

enum class Kind {
    Plain,
    WordsOf8Bits,  // 8-bit samples in Pixel Data of VR OW
    Palette,  // PALETTE COLOR with its three tables
    Overlay,  // an overlay in the unused high bits of 16-bit samples
    SingleBit,  // one bit a sample, frames packed one after the other
    Packed12,  // Bits Allocated 12, samples packed
};

struct Layout {
    const char* name;
    E_TransferSyntax stored;
    Kind kind;
    Uint16 samples;
    Uint16 bitsAllocated;
    int frames;
    Uint16 rows;
    Uint16 columns;
};

// Odd 8-bit frames in OW (grey 255 x 255, RGB 15 x 17) stored native (little and big endian,
// implicit) and compressed, palette colour, an overlay in the pixel data, 1 and 12 bits.
extern const Layout layouts[];
extern const int layoutCount;

// The layout's object (with a Derivation Description and a lossy ratio of an earlier compression,
// which encoders write theirs after) in its stored syntax; null when it can't be made.
std::unique_ptr<DcmDataset> make(const Layout& layout);
// The same saved as a file at the path; false when it can't be.
bool save(const Layout& layout, const QString& path);

}
