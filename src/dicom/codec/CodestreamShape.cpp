#include "dicom/codec/CodestreamShape.h"

#include <cstring>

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

// JPEG-LS stuffs a 0 bit after each FF of its scans, and JPEG a 0 byte: in either, FF followed by a
// byte of 80 or above that is no restart marker ends the scan.
bool endsScan(quint8 marker)
{
    return marker >= 0x80 && marker != 0xFF && !(marker >= 0xD0 && marker <= 0xD7);
}

// Where the scan starting at `at` ends: its next marker, or the end of the bytes.
int scanEnd(const QByteArray& codestream, int at)
{
    const char* bytes = codestream.constData();
    while (at + 1 < codestream.size()) {
        const void* found = std::memchr(bytes + at, 0xFF, size_t(codestream.size() - at - 1));
        if (found == nullptr)
            return codestream.size();
        at = int(static_cast<const char*>(found) - bytes);
        if (endsScan(quint8(bytes[at + 1])))
            return at;
        ++at;
    }
    return codestream.size();
}

}  // namespace

std::vector<CodestreamShape> CodestreamShape::jpegFrames(const QByteArray& codestream)
{
    std::vector<CodestreamShape> shapes;
    int at = 0;
    while (at + 3 < codestream.size()) {
        const quint8 marker = quint8(codestream.at(at + 1));
        if (quint8(codestream.at(at)) != 0xFF || marker == 0xFF || marker == 0xD9 || standsAlone(marker)) {
            at += quint8(codestream.at(at)) == 0xFF && marker != 0xFF ? 2 : 1;
            continue;
        }
        const int length = int(bigEndian(codestream, at + 2, 2));
        if (isFrameHeader(marker) && length >= 8 && at + 10 <= codestream.size())
            shapes.push_back(CodestreamShape{bigEndian(codestream, at + 5, 2), bigEndian(codestream, at + 7, 2),
                                             bigEndian(codestream, at + 9, 1)});
        at += 2 + length;
        if (marker == 0xDA)
            at = scanEnd(codestream, at);
    }
    return shapes;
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
