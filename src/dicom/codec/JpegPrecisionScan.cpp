#include "dicom/codec/JpegPrecisionScan.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace {

enum class Step { Found, Loops, Stops, Skip1, Skip2, SkipSegment };

// SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC): the walk ends there.
bool isWalkedFrameHeader(quint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// What the walk does at a marker: FF followed by `marker`.
Step stepAt(quint8 marker)
{
    if (isWalkedFrameHeader(marker))
        return Step::Found;
    if (marker == 0x01)
        return Step::Loops;
    if (marker == 0xFF)
        return Step::Skip1;
    // RSTn, SOI and EOI.
    if (marker >= 0xD0 && marker <= 0xD9)
        return Step::Skip2;
    // DHT, JPG, DAC, SOS, DQT, DNL, DRI, DHP, EXP, APPn, JPGn and COM: marker segments.
    if (marker >= 0xC4)
        return Step::SkipSegment;
    // The reserved markers 03 to BF.
    if (marker > 0x02)
        return Step::Skip2;
    return Step::Stops;
}

quint32 segmentLength(const QByteArray& bytes, quint32 at)
{
    return quint32(quint8(bytes.at(int(at)))) << 8 | quint8(bytes.at(int(at) + 1));
}

}  // namespace

bool JpegPrecisionScan::walks(E_TransferSyntax syntax)
{
    return syntax >= EXS_JPEGProcess1 && syntax <= EXS_JPEGProcess14SV1;
}

bool JpegPrecisionScan::loopsForEver(const QByteArray& codestream)
{
    const quint32 size = quint32(codestream.size());
    quint32 offset = 0;
    // As the toolkit reads: four bytes ahead of the offset must lie inside the fragment.
    while (offset + 4 < size) {
        if (quint8(codestream.at(int(offset))) != 0xFF)
            return false;
        switch (stepAt(quint8(codestream.at(int(offset) + 1)))) {
        case Step::Found:
        case Step::Stops:
            return false;
        case Step::Loops:
            return true;
        case Step::Skip1:
            offset += 1;
            break;
        case Step::Skip2:
            offset += 2;
            break;
        case Step::SkipSegment:
            offset += segmentLength(codestream, offset + 2) + 2;
            break;
        }
    }
    return false;
}

bool JpegPrecisionScan::loopsDecodingWhole(DcmDataset& dataset)
{
    const E_TransferSyntax syntax = dataset.getCurrentXfer();
    if (!walks(syntax))
        return false;
    DcmElement* element = nullptr;
    DcmPixelSequence* fragments = nullptr;
    DcmPixelItem* first = nullptr;
    Uint8* bytes = nullptr;
    auto* pixels
        = dataset.findAndGetElement(DCM_PixelData, element).good() ? dynamic_cast<DcmPixelData*>(element) : nullptr;
    if (pixels == nullptr || pixels->getEncapsulatedRepresentation(syntax, nullptr, fragments).bad()
        || fragments == nullptr || fragments->getItem(first, 1).bad() || first->getUint8Array(bytes).bad()
        || bytes == nullptr)
        return false;
    return loopsForEver(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), int(first->getLength())));
}
