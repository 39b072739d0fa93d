/*
 * Assembles compressed frames from their marker segments, boxes and runs without using an encoder.
 * The public functions join fixed bytes with numbers written in the byte order of the format:
 * big-endian for the JPEG family, little-endian for RLE. Lengths and offsets are worked out from
 * the parts, so a change to a part must be carried into them.
 */
#include "support/Codestreams.h"

namespace Codestreams {
namespace {

QByteArray bigEndian(quint32 value, int length)
{
    QByteArray bytes;
    for (int i = length - 1; i >= 0; --i)
        bytes += char(value >> (8 * i) & 0xFF);
    return bytes;
}

QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char(value >> (8 * i) & 0xFF);
    return bytes;
}

// The PackBits runs of `bytes` zeros.
QByteArray zeroRuns(quint64 bytes)
{
    // Each run takes two bytes, a count of 1 - n and the zero: 300 zeros give -127, -127 and -43,
    // for 128 + 128 + 44. A single zero left over gets the count 0, a literal of one byte, which
    // is still correct.
    QByteArray runs;
    for (quint64 left = bytes; left > 0; left -= qMin<quint64>(left, 128))
        runs += char(1 - int(qMin<quint64>(left, 128))) + QByteArray(1, '\0');
    return runs;
}

}  // namespace

QByteArray jpegHeader(quint8 frameMarker, quint32 rows, quint32 columns)
{
    // The length 11 covers itself, precision, both sizes, the component count and three bytes for
    // the component. Rows and columns keep their low 16 bits, so 65536 is written as 0.
    return QByteArrayLiteral("\xFF\xD8\xFF") + char(frameMarker) + bigEndian(11, 2) + char(8) + bigEndian(rows, 2)
        + bigEndian(columns, 2) + char(1) + char(1) + char(0x11) + char(0) + QByteArrayLiteral("\xFF\xD9");
}

QByteArray jpeg2000(quint32 rows, quint32 columns, quint32 tile, int levels, bool blank)
{
    const QByteArray siz = QByteArrayLiteral("\xFF\x4F\xFF\x51") + bigEndian(41, 2) + bigEndian(0, 2)
        + bigEndian(columns, 4) + bigEndian(rows, 4) + bigEndian(0, 8) + bigEndian(tile, 4) + bigEndian(tile, 4)
        + bigEndian(0, 8) + bigEndian(1, 2) + char(7) + char(1) + char(1);
    const QByteArray cod = QByteArrayLiteral("\xFF\x52") + bigEndian(12, 2) + char(0) + char(0) + bigEndian(1, 2)
        + char(0) + char(levels) + char(4) + char(4) + char(0) + char(1);
    // Three bands a level and the lowest one: 5 levels give 16 bands and a segment length of 19.
    const int bands = 3 * levels + 1;
    const QByteArray qcd
        = QByteArrayLiteral("\xFF\x5C") + bigEndian(quint32(3 + bands), 2) + char(0x40) + QByteArray(bands, char(0x48));
    QByteArray codestream = siz + cod + qcd;
    if (blank) {
        // One empty packet a resolution.
        const QByteArray packets(levels + 1, '\0');
        // The tile-part length counts the 12 bytes of this segment, the 2 of the start-of-data
        // marker and the packets: 20 for 5 levels.
        codestream += QByteArrayLiteral("\xFF\x90") + bigEndian(10, 2) + bigEndian(0, 2)
            + bigEndian(quint32(12 + 2 + packets.size()), 4) + char(0) + char(1) + QByteArrayLiteral("\xFF\x93")
            + packets;
    }
    return codestream + QByteArrayLiteral("\xFF\xD9");
}

QByteArray jp2(const QByteArray& codestream, quint32 rows, quint32 columns)
{
    // Height comes before width here, the reverse of the SIZ segment.
    const QByteArray ihdr = bigEndian(22, 4) + "ihdr" + bigEndian(rows, 4) + bigEndian(columns, 4) + bigEndian(1, 2)
        + char(7) + char(7) + char(0) + char(0);
    const QByteArray colr = bigEndian(15, 4) + "colr" + char(1) + char(0) + char(0) + bigEndian(17, 4);
    // The literal macro keeps the leading zero bytes, at which a plain C string would end.
    return QByteArrayLiteral("\0\0\0\x0CjP  \r\n\x87\n") + bigEndian(20, 4) + "ftypjp2 " + bigEndian(0, 4) + "jp2 "
        + bigEndian(quint32(8 + ihdr.size() + colr.size()), 4) + "jp2h" + ihdr + colr
        + bigEndian(quint32(8 + codestream.size()), 4) + "jp2c" + codestream;
}

QByteArray rle(int segments, quint64 segmentBytes)
{
    // The offsets start after the 64-byte header of a count and 15 slots. rle(2, 256) has runs of
    // 4 bytes, offsets 64 and 68, and 72 bytes in all; unused slots hold 0.
    const QByteArray runs = zeroRuns(segmentBytes);
    QByteArray frame = littleEndian32(quint32(segments));
    for (int i = 0; i < 15; ++i)
        frame += littleEndian32(i < segments ? quint32(64 + i * runs.size()) : 0);
    for (int i = 0; i < segments; ++i)
        frame += runs;
    return frame;
}

}
