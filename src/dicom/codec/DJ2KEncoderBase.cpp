/*
 * Compresses native pixel data into a JPEG 2000 pixel sequence by one of two routes. The rendered
 * route lets DicomImage interpret the pixels and then adjusts the bit depth attributes; the raw
 * route hands the stored bytes to the compressor and leaves the dataset alone. encode picks the
 * first route from the settings, and each route can pass the job to the other when it cannot
 * handle the image. Both build a sequence whose item 0 is the offset table, add frames in order
 * through one J2KFrameCompressor and end in finish, and the caller receives the sequence only if
 * everything succeeded.
 */
#include "dicom/codec/DJ2KEncoderBase.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/DJ2KRepresentationParameter.h"
#include "dicom/codec/J2KCodecGuard.h"
#include "dicom/codec/J2KFrameCompressor.h"
#include "dicom/codec/J2KLossyAttributes.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcovlay.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcswap.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmjpls/djlsutil.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Stored values as they lie: no modality transformation, no colour model change, the full range
// of Bits Stored.
constexpr unsigned long renderFlags
    = CIF_KeepYCbCrColorModel | CIF_IgnoreModalityTransformation | CIF_UseAbsolutePixelRange;

// What both routes need, bundled so that either can pass the job on unchanged. It borrows
// everything except the quality and lives only during one encode call; the dataset stays writable
// even through a const job.
struct EncodingJob {
    const Uint16* pixelData;
    Uint32 length;
    DcmItem& item;
    const DJ2KCodecParameter& parameter;
    J2KQuality quality;
};

// Owns the sequence until encode releases it to the caller. The ratio stays 0 when no compressed
// size is known, and lossy is set only by the rendered route, so a lossy request that ends up
// coded raw is not recorded as lossy.
struct EncodingResult {
    std::unique_ptr<DcmPixelSequence> sequence;
    double ratio = 0.0;
    bool lossy = false;
};

// Declared ahead because the two routes call each other. This cannot go round in circles: the
// rendered route passes on only images that are not renderable, the raw route only those that are.
OFCondition renderedEncoding(const EncodingJob& job, EncodingResult& result);
OFCondition losslessRawEncoding(const EncodingJob& job, EncodingResult& result);

// The comparison is exact, so PALETTE COLOR or YBR_FULL_422, for instance, takes the raw route.
bool isRenderable(const OFString& photometricInterpretation)
{
    return photometricInterpretation == "MONOCHROME1" || photometricInterpretation == "MONOCHROME2"
        || photometricInterpretation == "RGB" || photometricInterpretation == "YBR_FULL";
}

const char* statusName(EI_Status status)
{
    // Indexed by the numeric status, so the names must stay in the order of the EI_Status values.
    // A value beyond the table gives the fallback name.
    static const char* const names[] = {"EIS_Normal",           "EIS_NoDataDictionary", "EIS_InvalidDocument",
                                        "EIS_MissingAttribute", "EIS_InvalidValue",     "EIS_NotSupportedValue",
                                        "EIS_MemoryFailure",    "EIS_InvalidImage",     "EIS_OtherError"};
    const auto index = static_cast<std::size_t>(status);
    return index < sizeof names / sizeof *names ? names[index] : "EIS_Unknown";
}

// The offset table item comes first even if it is never filled, because a pixel sequence reserves
// item 0 for it and the frames must follow.
std::unique_ptr<DcmPixelSequence> newPixelSequence()
{
    auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
    auto offsetTable = std::make_unique<DcmPixelItem>(DcmTag(DCM_Item, EVR_OB));
    // The sequence owns the item once the insertion succeeds, so the pointer lets go only then;
    // otherwise the item is freed here.
    if (sequence->insert(offsetTable.get()).good())
        offsetTable.release();
    return sequence;
}

// Fills the offset table when the parameter asks for it and hands the sequence to the result.
OFCondition finish(std::unique_ptr<DcmPixelSequence> sequence, const J2KFrameCompressor& compressor,
                   const EncodingJob& job, double uncompressedSize, EncodingResult& result)
{
    // This has to wait until all frames are compressed, because the offsets are known only then.
    // Without the setting, item 0 stays empty.
    if (job.parameter.createOffsetTable) {
        DcmPixelItem* offsetTable = nullptr;
        OFCondition created = sequence->getItem(offsetTable, 0);
        if (created.good())
            created = offsetTable->createOffsetTable(compressor.offsets());
        if (created.bad())
            return created;
    }
    // The test avoids a division by zero. A 393216-byte image compressed to 131072 bytes gives a
    // ratio of 3.
    if (compressor.compressedSize() != 0)
        result.ratio = uncompressedSize / static_cast<double>(compressor.compressedSize());
    result.sequence = std::move(sequence);
    return EC_Normal;
}

// Lets an optional or merely logged attribute be read without an error path; the fallback also
// replaces a value that cannot be read as Uint16.
Uint16 readOr(DcmItem& item, const DcmTagKey& tag, Uint16 fallback)
{
    Uint16 value = 0;
    return item.findAndGetUint16(tag, value).good() ? value : fallback;
}

OFString dJ2KEncoderBaseReadText(DcmItem& item, const DcmTagKey& tag)
{
    OFString text;
    item.findAndGetOFString(tag, text);
    return text;
}

void logRenderInput(DcmItem& item, const OFString& photometric, Uint16 bitsAllocated, Uint16 pixelRepresentation)
{
    logTrace() << "dcmjpeg2000: DicomImage input parameters. PhotometricInterpretation:" << photometric.c_str()
               << " Rows:" << readOr(item, DCM_Rows, 0) << " Columns:" << readOr(item, DCM_Columns, 0)
               << " SamplesPerPixel:" << readOr(item, DCM_SamplesPerPixel, 0)
               << " PlanarConfiguration:" << readOr(item, DCM_PlanarConfiguration, 0)
               << " BitsAllocated:" << bitsAllocated << " BitsStored:" << readOr(item, DCM_BitsStored, 0)
               << " HighBit:" << readOr(item, DCM_HighBit, 0) << " PixelRepresentation:" << pixelRepresentation
               << " NumberOfFrames:" << dJ2KEncoderBaseReadText(item, DCM_NumberOfFrames).c_str();
}

// An unsupported value is worth a warning because a user can act on it by changing the compression
// rule. The numeric status and its name go to the trace log in every case.
void logUnusableImage(DcmItem& item, const DicomImage& image, const OFString& photometric, Uint16 bitsAllocated)
{
    const EI_Status status = image.getStatus();
    if (status == EIS_NotSupportedValue)
        logWarn() << "dcmjpeg2000: JPEG2000 compression cannot be applied to this DICOM image."
                  << " The image was not modified."
                  << " Action: use another compression rule or exclude this image type from JPEG2000 compression."
                  << " SOPInstanceUID:" << dJ2KEncoderBaseReadText(item, DCM_SOPInstanceUID).c_str()
                  << " PhotometricInterpretation:" << photometric.c_str() << " Rows:" << readOr(item, DCM_Rows, 0)
                  << " Columns:" << readOr(item, DCM_Columns, 0)
                  << " SamplesPerPixel:" << readOr(item, DCM_SamplesPerPixel, 0) << " BitsAllocated:" << bitsAllocated;
    logTrace() << "dcmjpeg2000: DicomImage initialization failed. Status:" << static_cast<int>(status) << " ("
               << statusName(status) << ")";
}

// Overlays kept in unused high bits of the pixel data would be lost by the rendered encoding:
// move each into its own Overlay Data element.
OFCondition adjustOverlays(DcmItem& item, DicomImage& image)
{
    for (unsigned int overlay = 0; overlay < image.getOverlayCount(); ++overlay) {
        const Uint16 group = static_cast<Uint16>(image.getOverlayGroupNumber(overlay));
        // An overlay that already has its own data element needs no move and is left as it is.
        if (item.tagExists(DcmTagKey(group, 0x3000)))
            continue;
        Uint8* bits = nullptr;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned long frames = 0;
        const unsigned long length = image.create6xxx3000OverlayData(bits, overlay, width, height, frames);
        // The library allocates the array and leaves it to the caller, so it is taken into
        // ownership before the length test can return.
        const std::unique_ptr<Uint8[]> ownedBits(bits);
        if (length == 0)
            return EC_IllegalCall;
        auto element = std::make_unique<DcmOverlayData>(DcmTag(DcmTagKey(group, 0x3000), EVR_OB));
        // The element takes a copy of the bits, so the array may be freed at the end of this pass.
        OFCondition result = element->putUint8Array(bits, static_cast<Uint32>(length));
        if (result.good())
            result = item.insert(element.get(), OFTrue);
        if (result.bad())
            return result;
        // After a successful insertion the dataset owns the element; releasing it earlier would
        // leak it on the error return above.
        element.release();
        // The overlay's Bits Allocated becomes 1 and its Bit Position 0, which is how an overlay
        // in its own element is described, in place of a position inside the pixel words.
        if (item.putAndInsertUint16(DcmTagKey(group, 0x0100), 1).good())
            item.putAndInsertUint16(DcmTagKey(group, 0x0102), 0);
    }
    return EC_Normal;
}

// Compresses the frames as DicomImage presents them, then makes the dataset describe the result.
// Used for every lossy conversion of a renderable image, and for lossless ones when the setting
// prefers it or the raw route cannot read the bit allocation.
OFCondition renderedEncoding(const EncodingJob& job, EncodingResult& result)
{
    OFString photometric;
    Uint16 bitsAllocated = 0;
    OFCondition status = job.item.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    if (status.good())
        status = job.item.findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    if (status.bad())
        return status;
    // Other colour models are coded as stored.
    if (!isRenderable(photometric))
        return losslessRawEncoding(job, result);
    Uint16 pixelRepresentation = 0;
    if ((status = job.item.findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation)).bad())
        return status;
    logRenderInput(job.item, photometric, bitsAllocated, pixelRepresentation);

    // The two zeros select all frames, starting with the first.
    DicomImage image(&job.item, EXS_LittleEndianImplicit, renderFlags, 0, 0);
    if (image.getStatus() != EIS_Normal) {
        logUnusableImage(job.item, image, photometric, bitsAllocated);
        return EC_IllegalCall;
    }
    // Must come before the dataset's bit attributes are rewritten below, while the overlays are
    // still described by their place in the pixel words.
    if ((status = adjustOverlays(job.item, image)).bad()) {
        logTrace() << "dcmjpeg2000: Overlay adjustment failed. Error:" << status.text();
        return status;
    }
    // The depth comes from the rendered image, not from Bits Stored, and it is this value that the
    // size calculation and the rewritten attributes use.
    const int bits = image.getDepth();
    if (bits > 16)
        return EC_JLSUnsupportedBitDepth;

    std::unique_ptr<DcmPixelSequence> sequence = newPixelSequence();
    // The compressor works on the sequence object itself. Moving the unique_ptr into finish later
    // transfers ownership but not the object, so the reference stays valid.
    J2KFrameCompressor compressor(*sequence, job.parameter, photometric);
    const unsigned long frames = image.getFrameCount();
    for (unsigned long frame = 0; frame < frames; ++frame) {
        if ((status = compressor.compressRenderedFrame(&image, frame, job.quality)).bad())
            return status;
    }
    // Counts significant bits rather than allocated ones, so padding does not flatter the ratio:
    // one 512 x 512 frame of 12 bits and one sample is 393216 bytes, not 524288. Starting with a
    // double keeps the whole product out of integer arithmetic.
    const double uncompressedSize
        = double(frames) * image.getWidth() * image.getHeight() * bits * readOr(job.item, DCM_SamplesPerPixel, 1) / 8.0;
    if ((status = finish(std::move(sequence), compressor, job, uncompressedSize, result)).bad())
        return status;
    result.lossy = !job.quality.lossless;
    // Written only after all frames are compressed. A depth of 12 gives 16 bits allocated, 12
    // stored and high bit 11; a depth of 8 gives 8, 8 and 7.
    status = job.item.putAndInsertUint16(DCM_BitsAllocated, bits <= 8 ? 8 : 16);
    if (status.good())
        status = job.item.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(bits));
    if (status.good())
        status = job.item.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(bits - 1));
    return status;
}

// The stored description of the pixels, which the raw route must follow literally because no
// DicomImage interprets them for it.
struct RawAttributes {
    Uint16 bitsAllocated = 0;
    Uint16 bitsStored = 0;
    Uint16 samplesPerPixel = 0;
    Uint16 columns = 0;
    Uint16 rows = 0;
    Uint16 pixelRepresentation = 0;
    Uint16 planarConfiguration = 0;
    OFString photometric;
    Sint32 frames = 1;
};

OFCondition readRawAttributes(DcmItem& item, RawAttributes& raw)
{
    // Each pair holds a reference to a field of raw, so reading into target in the loop fills the
    // structure directly.
    const std::pair<DcmTagKey, Uint16&> required[] = {{DCM_BitsAllocated, raw.bitsAllocated},
                                                      {DCM_BitsStored, raw.bitsStored},
                                                      {DCM_SamplesPerPixel, raw.samplesPerPixel},
                                                      {DCM_Columns, raw.columns},
                                                      {DCM_Rows, raw.rows},
                                                      {DCM_PixelRepresentation, raw.pixelRepresentation}};
    OFCondition status = EC_Normal;
    for (const auto& [tag, target] : required) {
        if ((status = item.findAndGetUint16(tag, target)).bad())
            return status;
    }
    if ((status = item.findAndGetOFString(DCM_PhotometricInterpretation, raw.photometric)).bad())
        return status;
    // A missing, unreadable or non-positive count means a single frame.
    if (item.findAndGetSint32(DCM_NumberOfFrames, raw.frames).bad() || raw.frames < 1)
        raw.frames = 1;
    // Planar Configuration is demanded only where it has a meaning, with two or more samples per
    // pixel; otherwise it stays 0.
    return raw.samplesPerPixel >= 2 ? item.findAndGetUint16(DCM_PlanarConfiguration, raw.planarConfiguration)
                                    : EC_Normal;
}

// Returns 0 for allocations that do not fill whole 1, 2 or 4-byte samples, such as 1 or 12 bits,
// which the raw route cannot address by byte.
Uint16 bytesPerSample(Uint16 bitsAllocated)
{
    switch (bitsAllocated) {
    case 8:
        return 1;
    case 16:
        return 2;
    case 32:
        return 4;
    default:
        return 0;
    }
}

// Compresses the stored bytes without interpreting them. It leaves the dataset's attributes and
// result.lossy untouched, since the samples are coded as they are.
OFCondition losslessRawEncoding(const EncodingJob& job, EncodingResult& result)
{
    RawAttributes raw;
    OFCondition status = readRawAttributes(job.item, raw);
    if (status.bad())
        return status;
    const Uint16 bytes = bytesPerSample(raw.bitsAllocated);
    // Samples packed in an odd allocation can still be unpacked by DicomImage if it knows the
    // colour model; if not, neither route is left.
    if (bytes == 0)
        return isRenderable(raw.photometric) ? renderedEncoding(job, result) : EC_JLSUnsupportedImageType;
    if (raw.columns == 0 || raw.rows == 0 || raw.samplesPerPixel == 0)
        return EC_JLSUnsupportedImageType;
    const Uint64 frameBytes = Uint64(bytes) * raw.samplesPerPixel * raw.columns * raw.rows;
    // The value may be longer than the frames need, for example by a padding byte: a 3 x 3 frame
    // of 8 bits needs 9 bytes and a length of 10 passes. A shorter one would make the loop read
    // past its end.
    if (frameBytes * Uint64(raw.frames) > job.length)
        return EC_JLSUncompressedBufferTooSmall;

    // Native 8-bit samples travel in little-endian words; a big-endian host reads them from a swapped copy.
    const auto* data = reinterpret_cast<const Uint8*>(job.pixelData);
    // Declared outside the branch because data may point into it until the last frame is
    // compressed.
    std::vector<Uint8> swapped;
    if (bytes == 1 && gLocalByteOrder == EBO_BigEndian) {
        swapped.assign(data, data + job.length);
        swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, swapped.data(), job.length, sizeof(Uint16));
        data = swapped.data();
    }

    std::unique_ptr<DcmPixelSequence> sequence = newPixelSequence();
    J2KFrameCompressor compressor(*sequence, job.parameter, raw.photometric);
    for (Sint32 frame = 0; frame < raw.frames; ++frame) {
        // The frame is only a view into the pixel data at its own offset. With 1000 bytes per
        // frame, frame 2 starts at byte 2000.
        const J2KRawFrame rawFrame{
            data + frame * frameBytes, raw.bitsAllocated,           raw.columns, raw.rows, raw.samplesPerPixel,
            raw.planarConfiguration,   raw.pixelRepresentation != 0};
        if ((status = compressor.compressRawFrame(rawFrame)).bad())
            return status;
    }
    // Uses Bits Stored, in line with the rendered route: 100 x 100 samples with 12 of 16 bits
    // stored count as 15000 bytes.
    const double uncompressedSize
        = double(raw.columns) * raw.rows * raw.samplesPerPixel * raw.bitsStored * raw.frames / 8.0;
    return finish(std::move(sequence), compressor, job, uncompressedSize, result);
}

}  // namespace

OFCondition DJ2KEncoderBase::encode(const Uint16* pixelData, const Uint32 length,
                                    const DcmRepresentationParameter* toRepParam, DcmPixelSequence*& pixSeq,
                                    const DcmCodecParameter* cp, DcmStack& objStack, OFBool&) const
{
    return guardedCodecCall([&]() -> OFCondition {
        // The top of the stack is the pixel data element and the object below it is its container.
        // The pops work on a copy, so the caller's stack keeps its state.
        DcmStack stack(objStack);
        stack.pop();
        DcmObject* container = stack.pop();
        if (!pixelData || !container || (container->ident() != EVR_dataset && container->ident() != EVR_item))
            return EC_InvalidTag;
        auto& item = static_cast<DcmItem&>(*container);
        // Must outlive representation, which refers to it when the caller passes no parameter or
        // one of another class.
        const DJ2KRepresentationParameter defaults;
        const auto* chosen = dynamic_cast<const DJ2KRepresentationParameter*>(toRepParam);
        const DJ2KRepresentationParameter& representation = chosen ? *chosen : defaults;
        const DJ2KCodecParameter& parameter = DJ2KCodecParameter::of(cp);
        // A lossless-only syntax overrides the representation parameter, so a lossy request cannot
        // end up in a file that claims to be lossless.
        const bool lossless = supportedTransferSyntax() == EXS_JPEG2000LosslessOnly || representation.losslessProcess;
        const EncodingJob job{pixelData, length, item, parameter, J2KQuality{lossless, representation.psnr}};
        EncodingResult result;
        // The raw route is the first choice only for lossless work with preferCookedEncoding
        // switched off; with its default of true, lossless jobs start on the rendered route as
        // lossy ones do.
        OFCondition status = lossless && !parameter.preferCookedEncoding ? losslessRawEncoding(job, result)
                                                                         : renderedEncoding(job, result);
        // Recorded only for a whole dataset; pixel data inside a sequence item, such as an icon,
        // does not describe the main image. The ratio is known only now, after compression.
        if (status.good() && result.lossy && container->ident() == EVR_dataset)
            status = J2KLossyAttributes::write(item, representation.psnr, result.ratio);
        // Ownership passes to the caller here and only on success; on any error the result frees
        // the sequence and pixSeq keeps its value.
        if (status.good())
            pixSeq = result.sequence.release();
        return status;
    });
}

// One encoder object serves exactly one target syntax, the one its subclass reports, and takes
// only native pixel data as its source.
OFBool DJ2KEncoderBase::canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const
{
    return DcmXfer(oldRepType).isNotEncapsulated() && newRepType == supportedTransferSyntax();
}
