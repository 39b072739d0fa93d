#include "support/ConversionLayouts.h"

#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/PixelImages.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"

#include <QByteArray>

#include <vector>

namespace ConversionLayouts {

const Layout layouts[] = {
    {"wordsOf8BitsOddGrey", EXS_LittleEndianExplicit, Kind::WordsOf8Bits, 1, 8, 2, 255, 255},
    {"wordsOf8BitsOddColour", EXS_LittleEndianExplicit, Kind::WordsOf8Bits, 3, 8, 2, 15, 17},
    {"bigEndianWordsOf8BitsOdd", EXS_BigEndianExplicit, Kind::WordsOf8Bits, 1, 8, 3, 15, 17},
    {"implicitOddGrey", EXS_LittleEndianImplicit, Kind::Plain, 1, 8, 3, 255, 255},
    {"explicitOddColour", EXS_LittleEndianExplicit, Kind::Plain, 3, 8, 2, 15, 17},
    {"rleOddColour", EXS_RLELossless, Kind::Plain, 3, 8, 2, 15, 17},
    {"jpegLsOddGrey", EXS_JPEGLSLossless, Kind::Plain, 1, 8, 3, 15, 17},
    {"paletteColour", EXS_LittleEndianExplicit, Kind::Palette, 1, 8, 2, 40, 32},
    {"rlePaletteColour", EXS_RLELossless, Kind::Palette, 1, 8, 2, 40, 32},
    {"overlayInPixels", EXS_LittleEndianExplicit, Kind::Overlay, 1, 16, 2, 40, 32},
    {"singleBit", EXS_LittleEndianExplicit, Kind::SingleBit, 1, 1, 3, 33, 31},
    {"packed12Bits", EXS_LittleEndianExplicit, Kind::Packed12, 1, 12, 2, 40, 32},
};
const int layoutCount = int(sizeof(layouts) / sizeof(layouts[0]));

namespace {

void putPalette(DcmDataset& dataset)
{
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "PALETTE COLOR");
    const DcmTagKey descriptors[] = {DCM_RedPaletteColorLookupTableDescriptor,
                                     DCM_GreenPaletteColorLookupTableDescriptor,
                                     DCM_BluePaletteColorLookupTableDescriptor};
    const DcmTagKey tables[] = {DCM_RedPaletteColorLookupTableData, DCM_GreenPaletteColorLookupTableData,
                                DCM_BluePaletteColorLookupTableData};
    for (int colour = 0; colour < 3; ++colour) {
        const Uint16 descriptor[] = {256, 0, 16};
        dataset.putAndInsertUint16Array(descriptors[colour], descriptor, 3);
        std::vector<Uint16> table(256);
        for (int i = 0; i < 256; ++i)
            table[size_t(i)] = Uint16(((i * (colour + 1) * 97) % 256) * 257);
        dataset.putAndInsertUint16Array(tables[colour], table.data(), 256);
    }
}

void putOverlay(DcmDataset& dataset, const Layout& layout)
{
    dataset.putAndInsertUint16(DCM_BitsStored, 12);
    dataset.putAndInsertUint16(DCM_HighBit, 11);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0010), layout.rows);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0011), layout.columns);
    dataset.putAndInsertString(DcmTagKey(0x6000, 0x0040), "G");
    dataset.putAndInsertString(DcmTagKey(0x6000, 0x0050), "1\\1");
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0100), 16);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0102), 12);
}

// The stored samples as bytes in Pixel Data of VR OW.
bool inWords(DcmDataset& dataset)
{
    DcmElement* stored = nullptr;
    Uint8* bytes = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, stored).bad() || stored->getUint8Array(bytes).bad())
        return false;
    const QByteArray value(reinterpret_cast<const char*>(bytes), int(stored->getLength()));
    auto words = new DcmPixelData(DcmTag(DCM_PixelData, EVR_OW));
    if (words->putUint8Array(reinterpret_cast<const Uint8*>(value.constData()), unsigned(value.size())).bad()
        || dataset.insert(words, true).bad()) {
        delete words;
        return false;
    }
    return words->getVR() == EVR_OW;
}

std::unique_ptr<DcmDataset> packed12(const Layout& layout)
{
    PixelImages::Shape shape = PixelImages::sized(layout.rows, layout.columns, 16, 1);
    shape.frames = layout.frames;
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 12);
    dataset->putAndInsertUint16(DCM_BitsStored, 12);
    dataset->putAndInsertUint16(DCM_HighBit, 11);
    const int bytes = int(layout.rows) * layout.columns * layout.frames * 3 / 2;
    QByteArray value(bytes + (bytes & 1), '\0');
    for (int i = 0; i < bytes; ++i)
        value[i] = char((i * 37 + i / 7) & 0xFF);
    dataset->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(value.constData()),
                                    unsigned(value.size()));
    return dataset;
}

std::unique_ptr<DcmDataset> native(const Layout& layout)
{
    if (layout.kind == Kind::Packed12)
        return packed12(layout);
    PixelImages::Shape shape = PixelImages::sized(layout.rows, layout.columns, layout.bitsAllocated, layout.samples);
    shape.frames = layout.frames;
    if (layout.kind == Kind::SingleBit)
        return PixelImages::singleBit(shape, [](int frame, int row, int column) { return (row + column + frame) % 3 == 0; });
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    if (layout.kind == Kind::Palette)
        putPalette(*dataset);
    if (layout.kind == Kind::Overlay)
        putOverlay(*dataset, layout);
    if (layout.kind == Kind::WordsOf8Bits && !inWords(*dataset))
        return nullptr;
    return dataset;
}

}  // namespace

std::unique_ptr<DcmDataset> make(const Layout& layout)
{
    std::unique_ptr<DcmDataset> dataset = native(layout);
    if (!dataset)
        return nullptr;
    dataset->putAndInsertString(DCM_DerivationDescription, "earlier compression");
    dataset->putAndInsertString(DCM_LossyImageCompressionRatio, "3.5");
    if (TransferSyntaxConversion::convert(*dataset, layout.stored).bad())
        return nullptr;
    return dataset;
}

bool save(const Layout& layout, const QString& path)
{
    std::unique_ptr<DcmDataset> dataset = make(layout);
    return dataset && DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), layout.stored).good();
}

}
