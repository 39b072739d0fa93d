#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <cstddef>
#include <cstdint>

// The pixel decoding fuzz target's input layout, bounds and what one input came to.
namespace PixelDecodingFuzz {

// Small bounds, so that a bomb is refused or stopped at some megabytes.
constexpr std::uint64_t boundFrame = 16ull << 20;
constexpr std::uint64_t boundTotal = 192ull << 20;
// Syntax, Rows, Columns, Samples per Pixel, Bits Allocated, Number of Frames.
constexpr std::size_t headerBytes = 8;

constexpr E_TransferSyntax syntaxes[] = {
    EXS_JPEGProcess1, EXS_JPEGProcess2_4,       EXS_JPEGProcess14SV1, EXS_JPEGLSLossless,
    EXS_JPEGLSLossy,  EXS_JPEG2000LosslessOnly, EXS_JPEG2000,         EXS_RLELossless,
};

struct Outcome {
    int framesAdmitted = 0;
    int framesDecoded = 0;
    bool converted = false;
};

// Registers the codecs, silences DCMTK and Qt, and sets the bounds.
void prepare();
// One input: admitted, decoded and converted within its grants; aborts when a real peak passed one.
Outcome run(const std::uint8_t* data, std::size_t size);

}
