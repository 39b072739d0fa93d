/*
 * Produces DICOM images in awkward pixel layouts and turns conversion results into bytes that can
 * be compared. make() builds the native image for a layout, converts it to the syntax it is to be
 * stored in, and the save functions write it out. For the comparison, dataSetOfFile() cuts the
 * data set out of a file, while wholeConversion() loads a stored file, converts it in memory and
 * serialises it through dataSetBytes(). Both leave out the file header, and comparable() then
 * evens out differences that don't belong to the content.
 */
#include "support/ConversionLayouts.h"

#include "dicom/codec/TransferSyntaxConversion.h"
#include "support/PixelImages.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcpixel.h"

#include <QByteArray>
#include <QFile>

#include <vector>

#include <zlib.h>

namespace ConversionLayouts {

// The odd sizes are deliberate. A grey frame of 15 x 17 has 255 bytes, so the second frame starts
// in the middle of a 16-bit word and three frames, 765 bytes, need a pad byte. In colour a frame
// has 765 bytes. A single-bit frame of 33 x 31 has 1023 bits, one short of 128 whole bytes.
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

// Implicit little endian appears among the stored layouts but not here.
const E_TransferSyntax routeTargets[] = {
    EXS_LittleEndianExplicit, EXS_BigEndianExplicit, EXS_DeflatedLittleEndianExplicit,
    EXS_JPEGProcess1,         EXS_JPEGProcess14SV1,  EXS_JPEGLSLossless,
    EXS_JPEG2000LosslessOnly, EXS_JPEG2000,          EXS_RLELossless,
};
const int routeTargetCount = int(sizeof(routeTargets) / sizeof(routeTargets[0]));

namespace {

void putPalette(DcmDataset& dataset)
{
    dataset.putAndInsertString(DCM_PhotometricInterpretation, "PALETTE COLOR");
    const DcmTagKey descriptors[]
        = {DCM_RedPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableDescriptor,
           DCM_BluePaletteColorLookupTableDescriptor};
    const DcmTagKey tables[] = {DCM_RedPaletteColorLookupTableData, DCM_GreenPaletteColorLookupTableData,
                                DCM_BluePaletteColorLookupTableData};
    for (int colour = 0; colour < 3; ++colour) {
        // 256 entries, the first for pixel value 0, of 16 bits each.
        const Uint16 descriptor[] = {256, 0, 16};
        dataset.putAndInsertUint16Array(descriptors[colour], descriptor, 3);
        std::vector<Uint16> table(256);
        // Multiplying by 257 repeats the byte in both halves of the word, so reading the table at
        // 8 or 16 bits gives the same shade. Entry 1 is 0x6161 in red, 0xC2C2 in green and 0x2323
        // in blue, which makes mixed-up tables show.
        for (int i = 0; i < 256; ++i)
            table[size_t(i)] = Uint16(((i * (colour + 1) * 97) % 256) * 257);
        dataset.putAndInsertUint16Array(tables[colour], table.data(), 256);
    }
}

// Samples keep bits 0 to 11 of their 16, and the overlay is declared at bit 12, the first one
// above them. No overlay data element is written: the overlay's bits are those found in the pixel
// words.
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
    // A copy of its own, since the insertion below replaces the old element and its buffer goes
    // with it.
    const QByteArray value(reinterpret_cast<const char*>(bytes), int(stored->getLength()));
    auto words = new DcmPixelData(DcmTag(DCM_PixelData, EVR_OW));
    if (words->putUint8Array(reinterpret_cast<const Uint8*>(value.constData()), unsigned(value.size())).bad()
        || dataset.insert(words, true).bad()) {
        // The dataset owns the element only after a successful insertion; until then it has to be
        // deleted here.
        delete words;
        return false;
    }
    return words->getVR() == EVR_OW;
}

// Starts from an ordinary 16-bit image for the other attributes, then overwrites the bit depths
// and the pixels. Two samples share three bytes.
std::unique_ptr<DcmDataset> packed12(const Layout& layout)
{
    PixelImages::Shape shape = PixelImages::sized(layout.rows, layout.columns, 16, 1);
    shape.frames = layout.frames;
    std::unique_ptr<DcmDataset> dataset = PixelImages::make(shape);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 12);
    dataset->putAndInsertUint16(DCM_BitsStored, 12);
    dataset->putAndInsertUint16(DCM_HighBit, 11);
    // 40 x 32 x 2 samples make 3840 bytes. An odd count would get one zero byte more, as DICOM
    // values have an even length.
    const int bytes = int(layout.rows) * layout.columns * layout.frames * 3 / 2;
    QByteArray value(bytes + (bytes & 1), '\0');
    // A fixed pattern, the same on every run; byte 7, for instance, is 259 + 1 cut to 8 bits,
    // which is 4.
    for (int i = 0; i < bytes; ++i)
        value[i] = char((i * 37 + i / 7) & 0xFF);
    dataset->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(value.constData()),
                                    unsigned(value.size()));
    return dataset;
}

// Packed samples and single bits have builders of their own and return early; the other kinds
// start from the plain image and are altered in place. Null when the pixels can't be put into
// words.
std::unique_ptr<DcmDataset> native(const Layout& layout)
{
    if (layout.kind == Kind::Packed12)
        return packed12(layout);
    PixelImages::Shape shape = PixelImages::sized(layout.rows, layout.columns, layout.bitsAllocated, layout.samples);
    shape.frames = layout.frames;
    if (layout.kind == Kind::SingleBit)
        return PixelImages::singleBit(shape,
                                      [](int frame, int row, int column) { return (row + column + frame) % 3 == 0; });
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
    // Set before the conversion, so that the stored image already carries the traces of an earlier
    // lossy compression when a test converts it.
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

QString instanceUid(int index, const char* studyUid)
{
    return QStringLiteral("%1.%2.1").arg(QLatin1String(studyUid)).arg(index + 1);
}

bool saveInStudy(int index, const char* studyUid, const QString& path)
{
    // The index isn't checked; it must lie between 0 and layoutCount - 1.
    const Layout& layout = layouts[index];
    std::unique_ptr<DcmDataset> dataset = make(layout);
    if (!dataset)
        return false;
    dataset->putAndInsertString(DCM_PatientID, "PL");
    dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid);
    dataset->putAndInsertString(
        DCM_SeriesInstanceUID,
        QStringLiteral("%1.%2").arg(QLatin1String(studyUid)).arg(index + 1).toLatin1().constData());
    dataset->putAndInsertString(DCM_SOPInstanceUID, instanceUid(index, studyUid).toLatin1().constData());
    return DcmFileFormat(dataset.get()).saveFile(path.toUtf8().constData(), layout.stored).good();
}

// Gives the storescu switch that proposes the syntax a layout is stored in. The default serves
// explicit little endian, so a layout stored in some other syntax needs a case of its own.
QStringList storescuOptions(E_TransferSyntax stored)
{
    switch (stored) {
    case EXS_BigEndianExplicit:
        return {QStringLiteral("-xb")};
    case EXS_LittleEndianImplicit:
        return {QStringLiteral("-xi")};
    case EXS_RLELossless:
        return {QStringLiteral("-xr")};
    case EXS_JPEGLSLossless:
        return {QStringLiteral("-xt")};
    default:
        return {QStringLiteral("-xe")};
    }
}

// Serialises through a buffer of 64 KiB that is emptied on each round, so 200000 bytes take at
// least four. The data set must already be convertible to the syntax without a codec's help. Any
// write error gives an empty result.
QByteArray dataSetBytes(DcmDataset& dataset, E_TransferSyntax syntax)
{
    QByteArray bytes;
    std::vector<char> buffer(1 << 16);
    DcmOutputBufferStream stream(buffer.data(), offile_off_t(buffer.size()));
    // Resets the write state of the elements, which lets write() resume where the full buffer
    // stopped it; transferEnd() closes this on failure too.
    dataset.transferInit();
    // Not an error: DCMTK reports a full buffer this way, and starting with it makes the first
    // round write.
    OFCondition written = EC_StreamNotifyClient;
    bool done = false;
    while (!done) {
        if (written == EC_StreamNotifyClient)
            written = dataset.write(stream, syntax, EET_ExplicitLength, nullptr, EGL_recalcGL, EPD_withoutPadding);
        if (written.bad() && written != EC_StreamNotifyClient)
            break;
        // With everything written, the stream may still hold data, as a deflating one does. From
        // here the rounds only drain it, until isFlushed() agrees.
        if (written.good())
            stream.flush();
        void* flushed = nullptr;
        offile_off_t length = 0;
        stream.flushBuffer(flushed, length);
        bytes.append(static_cast<const char*>(flushed), int(length));
        done = written.good() && stream.isFlushed();
    }
    dataset.transferEnd();
    return done ? bytes : QByteArray();
}

QByteArray dataSetOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // The preamble, "DICM", then (0002,0000) UL: its value is the length of the rest of the group.
    constexpr int groupLengthAt = 132;
    // Tag, VR and length take 8 bytes and the value 4, hence 12. With a group length of 200 the
    // data set starts at byte 344.
    if (bytes.size() < groupLengthAt + 12 || bytes.mid(128, 4) != "DICM")
        return {};
    const auto* value = reinterpret_cast<const uchar*>(bytes.constData() + groupLengthAt + 8);
    // Put together byte by byte, so the result doesn't depend on the host's byte order.
    const quint32 group
        = quint32(value[0]) | quint32(value[1]) << 8 | quint32(value[2]) << 16 | quint32(value[3]) << 24;
    return bytes.mid(groupLengthAt + 12 + int(group));
}

// The reference to compare with: the file is converted as a whole in memory. Empty when loading,
// converting or writing fails.
QByteArray wholeConversion(const QString& storedPath, E_TransferSyntax target)
{
    DcmFileFormat stored;
    if (stored.loadFile(storedPath.toUtf8().constData()).bad()
        || TransferSyntaxConversion::convert(*stored.getDataset(), target).bad())
        return {};
    return dataSetBytes(*stored.getDataset(), target);
}

QByteArray withJpegLsPaddingCleared(QByteArray bytes, E_TransferSyntax syntax)
{
    if (syntax != EXS_JPEGLSLossless && syntax != EXS_JPEGLSLossy)
        return bytes;
    // The bound leaves room for the four bytes read at at + 3.
    for (int at = bytes.indexOf("\xFF\xD9"); at >= 0 && at + 6 < bytes.size(); at = bytes.indexOf("\xFF\xD9", at + 1)) {
        const QByteArray next = bytes.mid(at + 3, 4);
        // An end marker, one byte, then an item or sequence delimiter tag: that one byte can only
        // be padding. FF D9 7A FE FF 00 E0 becomes FF D9 00 FE FF 00 E0. Without padding the tag
        // follows directly and nothing matches.
        if (next == QByteArrayLiteral("\xFE\xFF\x00\xE0") || next == QByteArrayLiteral("\xFE\xFF\xDD\xE0"))
            bytes[at + 2] = '\0';
    }
    return bytes;
}

// Deflated data is compared inflated, as equal content may be compressed into different bytes. A
// stream that breaks off gives what came out up to there.
QByteArray comparable(const QByteArray& bytes, E_TransferSyntax syntax)
{
    if (syntax != EXS_DeflatedLittleEndianExplicit)
        return withJpegLsPaddingCleared(bytes, syntax);
    z_stream stream{};
    // Negative window bits stand for raw deflate data without a zlib header, the form DICOM uses.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return {};
    QByteArray inflated;
    QByteArray chunk(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the part of the chunk left unused, so the last round adds no stale bytes.
        inflated.append(chunk.constData(), chunk.size() - int(stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    return inflated;
}

}
