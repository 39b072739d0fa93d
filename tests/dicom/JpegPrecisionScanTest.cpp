#include "dicom/codec/JpegPrecisionScan.h"

#include <gtest/gtest.h>

namespace {

struct ScanCase {
    const char* name;
    QByteArray bytes;
    bool loops;
};

// A frame header of 8 x 8 x 1 at 8 bits, and what follows it.
const QByteArray frameHeader = QByteArray::fromHex("FFC0000B080008000801011100");
const QByteArray tem = QByteArray::fromHex("FF01");
const QByteArray soi = QByteArray::fromHex("FFD8");

}  // namespace

// The walk loops exactly where the toolkit's does: on TEM before the frame header, whatever it
// stepped over to get there; not when the header, an unknown byte or the fragment's end comes first.
TEST(JpegPrecisionScanTest, LoopsOnlyOnATemMarkerBeforeTheFrameHeader)
{
    const std::vector<ScanCase> cases{
        {"TEM after SOI", soi + tem + frameHeader, true},
        {"TEM first", tem + soi + frameHeader, true},
        {"TEM after an APP0 segment, fill bytes, a restart and a reserved marker",
         soi + QByteArray::fromHex("FFE000044A46") + QByteArray::fromHex("FFFF") + QByteArray::fromHex("FFD3")
             + QByteArray::fromHex("FF40") + tem + frameHeader,
         true},
        {"frame header first", soi + frameHeader + tem, false},
        {"no marker at the start", QByteArray::fromHex("00") + tem + frameHeader, false},
        {"FF 02 stops the walk", soi + QByteArray::fromHex("FF02") + tem + frameHeader, false},
        // Four bytes ahead of the offset must lie inside the bytes.
        {"TEM at the fragment's end", soi + tem + QByteArray::fromHex("00"), false},
        {"empty", QByteArray(), false},
    };
    for (const ScanCase& c : cases)
        EXPECT_EQ(JpegPrecisionScan::loopsForEver(c.bytes), c.loops) << c.name;
}
