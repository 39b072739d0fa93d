#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

class DcmElement;

// Frames of images with one bit a sample (Bits Allocated 1). Their Pixel Data packs the frames one
// after the other without padding, so that frame k starts at bit k × (bits of a frame), which is
// inside a byte whenever a frame's bit count is not a multiple of 8; each byte holds its first
// sample in its lowest bit.
class SingleBitFrames {
public:
    // Bits of one frame: rows × columns × samples.
    static quint64 frameBits(quint16 rows, quint16 columns, quint16 samples);
    // Bytes of one frame on its own: its bits rounded up to whole bytes.
    static quint64 frameBytes(quint64 frameBits);

    // Frame `index` (from 0) of the native Pixel Data element as a frame on its own: its first bit
    // in the lowest bit of byte 0 and the unused high bits of its last byte 0. Only the bytes that
    // hold the frame are read (a value left in the file stays there). Nothing when the value ends
    // before the frame does or the frame is too large for one array.
    static std::optional<QByteArray> frame(DcmElement& pixels, quint64 frameBits, int index);

    // The `bitCount` bits from bit `firstBit` of `packed` moved to bit 0 of a new array; empty when
    // `packed` ends before them.
    static QByteArray aligned(const QByteArray& packed, quint64 firstBit, quint64 bitCount);
};
