#include "dicom/io/SingleBitFrames.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <limits>

quint64 SingleBitFrames::frameBits(quint16 rows, quint16 columns, quint16 samples)
{
    return quint64(rows) * columns * samples;
}

quint64 SingleBitFrames::frameBytes(quint64 frameBits)
{
    return (frameBits + 7) / 8;
}

std::optional<QByteArray> SingleBitFrames::frame(DcmElement& pixels, quint64 frameBits, int index)
{
    if (frameBits == 0 || index < 0)
        return std::nullopt;
    const quint64 firstBit = frameBits * quint64(index);
    const quint64 firstByte = firstBit / 8;
    // The bytes the frame's bits lie in: one more than its own size when it starts inside a byte.
    const quint64 spanBytes = frameBytes(firstBit % 8 + frameBits);
    if (firstByte + spanBytes > pixels.getLength() || spanBytes > quint64(std::numeric_limits<int>::max()))
        return std::nullopt;
    QByteArray span(int(spanBytes), Qt::Uninitialized);
    if (pixels.getPartialValue(span.data(), Uint32(firstByte), Uint32(spanBytes)).bad())
        return std::nullopt;
    return aligned(span, firstBit % 8, frameBits);
}

QByteArray SingleBitFrames::aligned(const QByteArray& packed, quint64 firstBit, quint64 bitCount)
{
    if (quint64(packed.size()) * 8 < firstBit + bitCount)
        return QByteArray();
    const quint64 count = frameBytes(bitCount);
    QByteArray frame(int(count), '\0');
    const auto* from = reinterpret_cast<const quint8*>(packed.constData()) + firstBit / 8;
    auto* to = reinterpret_cast<quint8*>(frame.data());
    const unsigned shift = unsigned(firstBit % 8);
    for (quint64 i = 0; i < count; ++i) {
        // The low bits of this output byte come from the high bits of one input byte, its high bits
        // from the low bits of the next (when the frame reaches into it).
        unsigned value = unsigned(from[i]) >> shift;
        if (shift != 0 && (i + 1) * 8 - shift < bitCount)
            value |= unsigned(from[i + 1]) << (8 - shift);
        to[i] = quint8(value);
    }
    // Bits of the next frame in the last byte.
    if (const unsigned used = unsigned(bitCount % 8))
        to[count - 1] &= quint8((1u << used) - 1u);
    return frame;
}
