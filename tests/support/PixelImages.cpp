/*
 * Builds DICOM images from a shape and computed samples, and offers helpers to read them back for
 * comparison. The general builder writes the attributes and a numeric pattern; the one-bit and
 * grey builders call it for the attributes, then put their own pixels in place of the pattern.
 * Grey images of one bit go through the one-bit builder, so both share its packing. Expected greys
 * and stored samples come from the same conversion, which keeps a test's expectation in step with
 * the image it made.
 */
#include "support/PixelImages.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>

namespace PixelImages {
namespace {

// The pattern's bits of frames [first, first + count) packed from bit 0.
QByteArray singleBitPacked(Uint16 rows, Uint16 columns, int first, int count, const BitPattern& set)
{
    const qint64 frameBits = qint64(rows) * columns;
    // Adding 7 rounds up to whole bytes, once for all frames together: two frames of 3 by 3 are 18
    // bits and take 3 bytes. The zero fill means that only set samples need writing.
    QByteArray packed(int((frameBits * count + 7) / 8), '\0');
    qint64 bit = 0;
    for (int frame = first; frame < first + count; ++frame) {
        for (int row = 0; row < rows; ++row) {
            // The bit counter runs on across rows and frames, so a frame may begin inside a byte.
            // With frames of 3 by 3, the second one starts at bit 9, which is bit 1 of byte 1.
            for (int column = 0; column < columns; ++column, ++bit) {
                if (set(frame, row, column))
                    packed[int(bit / 8)] = char(packed.at(int(bit / 8)) | (1 << (bit % 8)));
            }
        }
    }
    return packed;
}

// The index counts samples, not pixels. With three samples a pixel, x, y and frame are therefore
// places in the run of samples rather than in the picture.
Sint32 sampleValue(const Shape& shape, size_t index)
{
    const size_t plane = size_t(shape.rows) * shape.columns;
    const size_t x = index % shape.columns;
    const size_t y = (index / shape.columns) % shape.rows;
    const size_t frame = index / plane;
    const Uint32 range = 1u << shape.bitsStored;
    const Uint32 noise = Uint32((index * 2654435761u) >> 28);
    const Uint32 value = Uint32(x * 977 + y * 613 + frame * 4099 + noise) % range;
    // Signed values are shifted down by half the range: with 12 stored bits, 0 to 4095 becomes
    // -2048 to 2047.
    return shape.isSigned ? Sint32(value) - Sint32(range / 2) : Sint32(value);
}

}  // namespace

Shape sized(Uint16 rows, Uint16 columns, Uint16 bitsAllocated, Uint16 samples)
{
    Shape shape;
    shape.rows = rows;
    shape.columns = columns;
    shape.bitsAllocated = bitsAllocated;
    shape.bitsStored = bitsAllocated;
    shape.samples = samples;
    shape.photometric = samples == 3 ? "RGB" : "MONOCHROME2";
    return shape;
}

std::unique_ptr<DcmDataset> make(const Shape& shape)
{
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_SOPClassUID, shape.sopClassUid);
    dataset->putAndInsertString(DCM_SOPInstanceUID, instanceUid);
    dataset->putAndInsertString(DCM_Modality, shape.modality);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, shape.samples);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, shape.photometric);
    if (shape.samples > 1)
        dataset->putAndInsertUint16(DCM_PlanarConfiguration, shape.planar);
    dataset->putAndInsertUint16(DCM_Rows, shape.rows);
    dataset->putAndInsertUint16(DCM_Columns, shape.columns);
    dataset->putAndInsertUint16(DCM_BitsAllocated, shape.bitsAllocated);
    dataset->putAndInsertUint16(DCM_BitsStored, shape.bitsStored);
    dataset->putAndInsertUint16(DCM_HighBit, Uint16(shape.bitsStored - 1));
    dataset->putAndInsertUint16(DCM_PixelRepresentation, shape.isSigned ? 1 : 0);
    if (shape.frames > 1)
        dataset->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(shape.frames).constData());
    const size_t count = size_t(shape.rows) * shape.columns * shape.samples * shape.frames;
    // Only 8 and 16 allocated bits are meant to get here; any other depth would be written as
    // 16-bit words. The one-bit builder asks for 8 for this reason.
    if (shape.bitsAllocated == 8) {
        std::vector<Uint8> pixels(count);
        // The cast keeps the low bits, so a negative sample is stored in two's complement: -1
        // becomes 255.
        for (size_t i = 0; i < count; ++i)
            pixels[i] = Uint8(sampleValue(shape, i));
        dataset->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(count));
    } else {
        std::vector<Uint16> pixels(count);
        for (size_t i = 0; i < count; ++i)
            pixels[i] = Uint16(sampleValue(shape, i));
        dataset->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(count));
    }
    dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    return dataset;
}

std::unique_ptr<DcmDataset> makeInstance(const Shape& shape, const char* study, const char* series,
                                         const char* patientId)
{
    std::unique_ptr<DcmDataset> dataset = make(shape);
    const QByteArray instance = QByteArray(series) + ".1";
    // Replaces the constant instance UID that make() gives every image; without this, images of
    // different series would pass for the same object.
    dataset->putAndInsertString(DCM_SOPInstanceUID, instance.constData());
    dataset->putAndInsertString(DCM_StudyInstanceUID, study);
    dataset->putAndInsertString(DCM_SeriesInstanceUID, series);
    dataset->putAndInsertString(DCM_PatientID, patientId);
    return dataset;
}

std::unique_ptr<DcmDataset> singleBit(Shape shape, const BitPattern& set)
{
    // The shape is the caller's copy, changed here to a depth that make() can fill. The true depth
    // of one bit is written over it afterwards.
    shape.bitsAllocated = 8;
    shape.bitsStored = 8;
    shape.samples = 1;
    std::unique_ptr<DcmDataset> dataset = make(shape);  // its attributes; the pixels are replaced
    dataset->putAndInsertUint16(DCM_BitsAllocated, 1);
    dataset->putAndInsertUint16(DCM_BitsStored, 1);
    dataset->putAndInsertUint16(DCM_HighBit, 0);
    const QByteArray packed = singleBitPacked(shape.rows, shape.columns, 0, shape.frames, set);
    dataset->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8*>(packed.constData()),
                                    unsigned(packed.size()));
    return dataset;
}

QByteArray singleBitFrame(Uint16 rows, Uint16 columns, int frame, const BitPattern& set)
{
    // The pattern is asked about the frame's real number, while the packing starts at bit 0. The
    // result can thus differ from the matching bytes in the whole image, where the frame may start
    // inside a byte.
    return singleBitPacked(rows, columns, frame, 1, set);
}

GreyPattern greyBands(Uint16 rows, Uint16 columns)
{
    return [rows, columns](int row, int column) {
        // Integer division gives bands 0 to 7. With 80 columns, column 25 is in band 2, so it
        // shows 72 in the top half and (7 - 2) * 36 = 180 in the bottom half. An odd number of
        // rows leaves the middle one to the bottom half.
        const int band = column * 8 / columns;
        return (row < rows / 2 ? band : 7 - band) * 36;
    };
}

Uint32 sampleShowing(Uint16 bitsStored, int grey)
{
    if (bitsStored == 1)
        return grey >= 128 ? 1u : 0u;
    // Doubling the grey and adding 1 aims at the middle of its share, and the last shift undoes
    // the doubling. With 12 bits, grey 100 owns 1600 to 1615 and gives (201 << 4) >> 1 = 1608;
    // with 8 bits it gives 100 itself. Fewer than 8 bits, other than 1, would make the shift
    // negative.
    return (Uint32(2 * grey + 1) << (bitsStored - 8)) >> 1;
}

int greyDrawn(Uint16 bitsStored, int grey)
{
    if (bitsStored != 1)
        return grey;
    // Goes through the sample so that the threshold stands in one place: 127 is drawn as 0 and 128
    // as 255.
    return sampleShowing(bitsStored, grey) != 0 ? 255 : 0;
}

std::unique_ptr<DcmDataset> grey(Shape shape, const GreyPattern& pattern)
{
    if (shape.bitsAllocated == 1)
        return singleBit(shape,
                         [&pattern](int, int row, int column) { return sampleShowing(1, pattern(row, column)) != 0; });
    // The samples computed below are unsigned and one per pixel, so the attributes have to say the
    // same, whatever the shape asked for.
    shape.samples = 1;
    shape.isSigned = false;
    std::unique_ptr<DcmDataset> dataset = make(shape);  // its attributes; the pixels are replaced
    std::vector<Uint16> samples;
    for (int frame = 0; frame < shape.frames; ++frame) {
        for (int row = 0; row < shape.rows; ++row) {
            for (int column = 0; column < shape.columns; ++column)
                samples.push_back(Uint16(sampleShowing(shape.bitsStored, pattern(row, column))));
        }
    }
    if (shape.bitsAllocated == 16) {
        dataset->putAndInsertUint16Array(DCM_PixelData, samples.data(), unsigned(samples.size()));
        return dataset;
    }
    // Narrowing to bytes loses nothing as long as Bits Stored is at most 8, which an image of 8
    // allocated bits requires.
    const std::vector<Uint8> bytes(samples.cbegin(), samples.cend());
    dataset->putAndInsertUint8Array(DCM_PixelData, bytes.data(), unsigned(bytes.size()));
    return dataset;
}

std::vector<Uint8> nativeBytes(DcmDataset& dataset)
{
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad())
        return {};
    Uint8* bytes = nullptr;
    if (element->getUint8Array(bytes).bad() || !bytes)
        return {};
    // Copied, because the buffer belongs to the element and goes with the dataset.
    return std::vector<Uint8>(bytes, bytes + element->getLength());
}

std::string text(DcmDataset& dataset, const DcmTagKey& tag)
{
    OFString value;
    // Several values come back in one string with backslashes between them; a missing attribute
    // gives an empty string.
    dataset.findAndGetOFStringArray(tag, value);
    return value.c_str();
}

std::string testName(std::string text)
{
    // GoogleTest refuses spaces and punctuation in parameter names: "RGB 8-bit" becomes RGB8bit.
    // Texts that differ only in such characters end up equal, and names must be unique within a
    // suite.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return !std::isalnum(c); }), text.end());
    return text;
}

std::unique_ptr<DcmDataset> throughFile(DcmDataset& dataset, E_TransferSyntax syntax, const QString& path)
{
    DcmFileFormat out(&dataset);
    // A dataset that can't be written in the syntax, for instance because no codec for it is
    // registered, gives null here.
    if (out.saveFile(path.toUtf8().constData(), syntax).bad())
        return nullptr;
    DcmFileFormat in;
    if (in.loadFile(path.toUtf8().constData()).bad())
        return nullptr;
    // DCMTK may leave large values in the file until they are used. Loading them now lets the
    // result outlive the file.
    in.loadAllDataIntoMemory();
    // The dataset is detached from the file format object, which would otherwise delete it on
    // return; the caller owns it from here.
    return std::unique_ptr<DcmDataset>(in.getAndRemoveDataset());
}

}
