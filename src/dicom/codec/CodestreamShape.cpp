#include "dicom/codec/CodestreamShape.h"

namespace {

quint32 bigEndian(const QByteArray& bytes, int at, int length)
{
    quint32 value = 0;
    for (int i = 0; i < length; ++i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

// SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC); F7 is JPEG-LS's SOF55.
bool isFrameHeader(quint8 marker)
{
    return (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) || marker == 0xF7;
}

// Markers without a length: SOI, RSTn, TEM.
bool standsAlone(quint8 marker)
{
    return marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01;
}

}  // namespace

std::optional<CodestreamShape> CodestreamShape::jpeg(const QByteArray& codestream)
{
    int at = 0;
    while (at + 1 < codestream.size()) {
        if (quint8(codestream.at(at)) != 0xFF)
            return std::nullopt;
        const quint8 marker = quint8(codestream.at(at + 1));
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (standsAlone(marker)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9 || at + 4 > codestream.size())
            return std::nullopt;
        const int length = int(bigEndian(codestream, at + 2, 2));
        if (isFrameHeader(marker)) {
            // Lf, P, Y, X, Nf
            if (length < 8 || at + 10 > codestream.size())
                return std::nullopt;
            return CodestreamShape{bigEndian(codestream, at + 5, 2), bigEndian(codestream, at + 7, 2),
                                   bigEndian(codestream, at + 9, 1)};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<CodestreamShape> CodestreamShape::jpeg2000(const QByteArray& codestream)
{
    // SOC then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz.
    const int at = codestream.indexOf(QByteArrayLiteral("\xFF\x4F\xFF\x51"));
    if (at < 0 || at + 4 + 38 > codestream.size())
        return std::nullopt;
    const int siz = at + 4;
    const quint32 width = bigEndian(codestream, siz + 4, 4);
    const quint32 height = bigEndian(codestream, siz + 8, 4);
    const quint32 left = bigEndian(codestream, siz + 12, 4);
    const quint32 top = bigEndian(codestream, siz + 16, 4);
    if (left > width || top > height)
        return std::nullopt;
    return CodestreamShape{height - top, width - left, bigEndian(codestream, siz + 36, 2)};
}
