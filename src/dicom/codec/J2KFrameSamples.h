#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/oftypes.h>

#include <openjpeg.h>

#include <array>
#include <cstddef>

// Where the samples of one frame lie: component c's sample k is at planes[c] + k * stride samples.
// This covers colour by pixel, colour by plane and the separate planes of a rendered image alike.
struct J2KFrameSamples {
    std::array<const Uint8*, 3> planes{};
    std::size_t stride = 1;
    Uint16 components = 1;
    Uint16 width = 0;
    Uint16 height = 0;
    Uint16 precision = 8;  // bits per sample in memory: 8, 16 or 32
    Uint16 depth = 0;  // bits that carry the value, the codestream's precision; 0: all of them
    bool isSigned = false;
    OPJ_COLOR_SPACE colorSpace = OPJ_CLRSPC_UNSPECIFIED;

    Uint16 codedPrecision() const { return depth != 0 && depth < precision ? depth : precision; }
    std::size_t sampleBytes() const { return std::size_t(width) * height * components * (precision / 8); }
};
