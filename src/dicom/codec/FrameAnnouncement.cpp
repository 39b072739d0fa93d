/*
 * Compares what a DICOM object announces about its frames with the bytes it stores, and answers
 * with the text of the first mismatch or with nothing. The attributes are gathered once into an
 * announced frame, whose decoded size is checked before any pixel data is looked at. Native data
 * then needs only a length check, while compressed frames are cut out and checked by syntax. When
 * the fragments can't be cut into frames, the codestreams found in them are checked instead. The
 * inner checks return sentence parts, which their callers prefix with a frame or codestream
 * number.
 */
#include "dicom/codec/FrameAnnouncement.h"

#include "dicom/codec/CodestreamShape.h"
#include "dicom/codec/DJ2KDecoder.h"
#include "dicom/codec/JpegPrecisionScan.h"
#include "dicom/codec/PixelFrames.h"
#include "dicom/codec/RleSegments.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <vector>

namespace {

struct AnnouncedFrame {
    quint32 rows = 0;
    quint32 columns = 0;
    quint32 samples = 0;
    quint32 bitsAllocated = 0;
    E_TransferSyntax syntax = EXS_Unknown;
    quint64 decodedBytes = 0;
};

// What the item's attributes announce of a frame, in the syntax given.
AnnouncedFrame announcedFrame(DcmItem& item, E_TransferSyntax syntax)
{
    // A partial byte counts as a whole one: 3 x 3 x 1 samples of 1 bit make 9 bits, and (9 + 7) /
    // 8 = 2 bytes.
    const FrameAnnouncement::Shape shape = FrameAnnouncement::shape(item);
    return AnnouncedFrame{shape.rows,          shape.columns, shape.samples,
                          shape.bitsAllocated, syntax,        (shape.bits() + 7) / 8};
}

// JPEG-LS is added by hand because its frame headers are checked the same way, though the marker
// scan in jpegRefusal is skipped for it.
bool isJpeg(E_TransferSyntax syntax)
{
    return JpegPrecisionScan::walks(syntax) || syntax == EXS_JPEGLSLossless || syntax == EXS_JPEGLSLossy;
}

QString shapeText(quint32 rows, quint32 columns, quint32 samples)
{
    return QStringLiteral("%1 x %2 x %3").arg(rows).arg(columns).arg(samples);
}

// Compares rows, columns and samples only; a differing bit depth is not noticed here. An empty
// shape is a refusal of its own, not a match.
std::optional<QString> shapeRefusal(const AnnouncedFrame& announced, const std::optional<CodestreamShape>& shape)
{
    if (!shape)
        return QStringLiteral("its codestream names no picture before its data");
    if (*shape == CodestreamShape{announced.rows, announced.columns, announced.samples})
        return std::nullopt;
    return QStringLiteral("its codestream holds %1 (rows x columns x samples), the object announces %2")
        .arg(shapeText(shape->rows, shape->columns, shape->samples),
             shapeText(announced.rows, announced.columns, announced.samples));
}

// Every frame header of a JPEG or JPEG-LS frame must name the object's picture, and the JPEG
// decoder must reach the first of them.
std::optional<QString> jpegRefusal(const AnnouncedFrame& announced, const QByteArray& frame)
{
    if (JpegPrecisionScan::walks(announced.syntax) && JpegPrecisionScan::loopsForEver(frame))
        return QStringLiteral("its codestream holds a TEM marker before its frame header, which the JPEG decoder "
                              "can't step over");
    const std::vector<CodestreamShape> shapes = CodestreamShape::jpegFrames(frame);
    // No frame header at all is passed on as an empty shape, so that it gets the same wording as
    // for JPEG 2000.
    if (shapes.empty())
        return shapeRefusal(announced, std::nullopt);
    for (const CodestreamShape& shape : shapes) {
        if (std::optional<QString> refused = shapeRefusal(announced, shape))
            return refused;
    }
    return std::nullopt;
}

// What a compressed frame's bytes say against what the object announces; nothing for syntaxes
// whose frames are not checked (video).
std::optional<QString> compressedRefusal(const AnnouncedFrame& announced, const QByteArray& frame)
{
    if (isJpeg(announced.syntax))
        return jpegRefusal(announced, frame);
    if (DJ2KDecoder::isJpeg2000(announced.syntax))
        return shapeRefusal(announced, CodestreamShape::jpeg2000(frame));
    if (announced.syntax != EXS_RLELossless)
        return std::nullopt;
    // RLE stores one segment for each byte of each sample, a segment holding one byte per pixel: 3
    // samples of 16 bits give 3 * ((16 + 7) / 8) = 6 segments.
    const int segments = int(announced.samples * ((announced.bitsAllocated + 7) / 8));
    if (RleSegments::decodeTo(frame, segments, quint64(announced.rows) * announced.columns))
        return std::nullopt;
    return QStringLiteral("its RLE segments don't decode to %1 segments of %2 bytes")
        .arg(segments)
        .arg(quint64(announced.rows) * announced.columns);
}

std::optional<QString> sizeRefusal(const AnnouncedFrame& announced, quint64 frameBound)
{
    // Zero has to be refused first, as it would pass both the bound below and the length check of
    // native data.
    if (announced.decodedBytes == 0)
        return QStringLiteral("it announces no frame size");
    if (announced.decodedBytes > frameBound)
        return QStringLiteral("a frame decodes to %1 bytes, more than %2").arg(announced.decodedBytes).arg(frameBound);
    return std::nullopt;
}

// Native pixel data must hold frames up to `number`; frames of one bit a sample are cut out by
// their own checks.
std::optional<QString> nativeRefusal(DcmDataset& dataset, const AnnouncedFrame& announced, int number)
{
    DcmElement* element = nullptr;
    if (announced.bitsAllocated == 1 || dataset.findAndGetElement(DCM_PixelData, element).bad())
        return std::nullopt;
    // Frames lie end to end, so the length needed for one frame covers all before it: frame 3 of
    // 512 x 512 x 1 at 16 bits needs 3 * 524288 = 1572864 bytes. Longer data passes, which leaves
    // room for a padding byte.
    const quint64 needed = announced.decodedBytes * quint64(number);
    if (element->getLength() >= needed)
        return std::nullopt;
    return QStringLiteral("its pixel data of %1 bytes ends before frame %2 does").arg(element->getLength()).arg(number);
}

std::optional<QString> frameRefusal(const AnnouncedFrame& announced, int number, const QByteArray& frame)
{
    const std::optional<QString> refused = compressedRefusal(announced, frame);
    if (!refused)
        return std::nullopt;
    return QStringLiteral("frame %1: %2").arg(number).arg(*refused);
}

// Fragments that can't be told apart as frames are decoded as the codec finds its frames: every
// codestream they hold must then name the object's picture.
std::optional<QString> codestreamsRefusal(DcmFileFormat& file, const AnnouncedFrame& announced)
{
    // Set by the visitor at the first codestream that fails; its false return then asks the walk
    // to stop, so a later codestream can't replace the reason.
    std::optional<QString> refused;
    QString error;
    const bool read = PixelFrames::eachCodestream(
        file,
        [&](int number, const QByteArray& codestream) {
            if (const std::optional<QString> wrong = compressedRefusal(announced, codestream))
                refused = QStringLiteral("codestream %1 of its fragments: %2").arg(number).arg(*wrong);
            return !refused;
        },
        error);
    if (!read)
        return QStringLiteral("its fragments can't be read: %1").arg(error);
    return refused;
}

}  // namespace

FrameAnnouncement::Shape FrameAnnouncement::shape(DcmItem& dataset)
{
    // Four 16-bit values and the 7 added for rounding stay below 2^64 when multiplied in 64 bits,
    // so the size derived from them can't wrap.
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 samples = 1;
    Uint16 bitsAllocated = 0;
    dataset.findAndGetUint16(DCM_Rows, rows);
    dataset.findAndGetUint16(DCM_Columns, columns);
    dataset.findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset.findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    return Shape{rows, columns, samples, bitsAllocated};
}

quint64 FrameAnnouncement::decodedBytes(DcmItem& dataset)
{
    // The syntax plays no part in the size, so an unknown one will do.
    return announcedFrame(dataset, EXS_Unknown).decodedBytes;
}

std::optional<QString> FrameAnnouncement::refusal(DcmFileFormat& file, int number, quint64 frameBound)
{
    DcmDataset& dataset = *file.getDataset();
    // The current syntax is used, so after a change of representation the check follows the data
    // as it now is.
    const AnnouncedFrame announced = announcedFrame(dataset, dataset.getCurrentXfer());
    if (std::optional<QString> refused = sizeRefusal(announced, frameBound))
        return refused;
    if (!DcmXfer(announced.syntax).isEncapsulated())
        return nativeRefusal(dataset, announced, number);
    QString error;
    const std::optional<QByteArray> frame = PixelFrames::frame(file, number, error);
    // A frame that can't be fetched is not refused for that alone: the codestreams decide, and the
    // error text is dropped.
    return frame ? frameRefusal(announced, number, *frame) : codestreamsRefusal(file, announced);
}

std::optional<QString> FrameAnnouncement::refusalOfAll(DcmFileFormat& file, quint64 frameBound)
{
    DcmDataset& dataset = *file.getDataset();
    const AnnouncedFrame announced = announcedFrame(dataset, dataset.getCurrentXfer());
    if (std::optional<QString> refused = sizeRefusal(announced, frameBound))
        return refused;
    // Checking the last frame is enough, since its end lies behind that of every other.
    if (!DcmXfer(announced.syntax).isEncapsulated())
        return nativeRefusal(dataset, announced, PixelFrames::count(file));
    std::optional<QString> refused;
    QString error;
    const bool cut = PixelFrames::eachCompressedFrame(
        file,
        [&](int number, const QByteArray& frame) {
            // Overwritten for each frame, but the walk is told to stop at the first refusal, so
            // that one is what remains.
            refused = frameRefusal(announced, number, frame);
            return !refused;
        },
        error);
    // A refusal wins whatever the walk returned. With none, a completed walk gives nothing, and
    // only a walk that failed to cut the frames falls back to the codestreams.
    return refused || cut ? refused : codestreamsRefusal(file, announced);
}
