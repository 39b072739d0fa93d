/*
 * Turns encapsulated JPEG 2000 pixel data back into native samples. Both entry points read a
 * FrameLayout from the dataset, then for each frame find its fragment items, join them into one
 * codestream, decode that in memory and copy the samples into the output buffer. The item index is
 * the state that links the frames: it starts at 1, after the offset table, and each decoded frame
 * leaves it at the first item of the next, so decode must take frames in order. A codestream whose
 * header disagrees with the layout is refused before its samples are decoded.
 */
#include "dicom/codec/DJ2KDecoder.h"

#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/J2KCodecGuard.h"
#include "dicom/codec/J2KMemoryStream.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcswap.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrpobw.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmjpls/djlsutil.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t inputChunkSize = 0x100000;
constexpr Uint32 maxNativeLength = 0xFFFFFFFEu;  // the largest even 32-bit value length

// The frame layout the dataset announces; the decoded codestream must fit it exactly.
struct FrameLayout {
    // The zeros stand for values not yet read; readLayout must succeed before the sizes below mean
    // anything.
    Uint16 samplesPerPixel = 0;
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 bytesPerSample = 0;
    Sint32 frames = 1;
    bool framesPresent = false;

    // Widening before the multiplication matters: 65535 x 65535 is 4294836225, more than the int
    // that two Uint16 operands would be promoted to can hold.
    Uint64 samplesPerComponent() const { return Uint64(rows) * columns; }
    Uint64 frameSize() const { return samplesPerComponent() * samplesPerPixel * bytesPerSample; }
};

// A dimension of 0 counts as an invalid attribute, just as a missing one fails, so later code can
// rely on frames with at least one pixel.
OFCondition readPositive(DcmItem& item, const DcmTagKey& tag, Uint16& value)
{
    const OFCondition read = item.findAndGetUint16(tag, value);
    if (read.bad())
        return read;
    return value == 0 ? EC_InvalidTag : EC_Normal;
}

// Number of Frames limited to the fragment items there are, and at least 1.
void readFrameCount(DcmItem& item, DcmPixelSequence& pixSeq, FrameLayout& layout)
{
    // A missing attribute leaves 0 here, which ends up as one frame; framesPresent remembers the
    // difference for decode.
    Sint32 frames = 0;
    layout.framesPresent = item.findAndGetSint32(DCM_NumberOfFrames, frames).good();
    // Item 0 is the offset table, so a sequence of 5 items holds 4 fragments. A frame needs at
    // least one fragment: 10 announced frames are cut to 4, while 3 stay 3 and their fragments are
    // shared out later.
    const Sint32 fragmentItems = static_cast<Sint32>(pixSeq.card()) - 1;
    if (frames >= fragmentItems)
        frames = fragmentItems;
    layout.frames = frames < 1 ? 1 : frames;
}

// Fills the layout from the dataset, not from the codestream, because the output buffer is sized
// before any frame is decoded. The first missing or unusable attribute ends the reading with its
// error.
OFCondition readLayout(DcmItem& item, DcmPixelSequence& pixSeq, FrameLayout& layout)
{
    OFCondition result = item.findAndGetUint16(DCM_SamplesPerPixel, layout.samplesPerPixel);
    if (result.bad())
        return result;
    if (layout.samplesPerPixel != 1 && layout.samplesPerPixel != 3)
        return EC_InvalidTag;
    if ((result = readPositive(item, DCM_Rows, layout.rows)).bad()
        || (result = readPositive(item, DCM_Columns, layout.columns)).bad())
        return result;
    readFrameCount(item, pixSeq, layout);
    Uint16 bitsStored = 0;
    Uint16 bitsAllocated = 0;
    Uint16 highBit = 0;
    if ((result = item.findAndGetUint16(DCM_BitsStored, bitsStored)).bad()
        || (result = item.findAndGetUint16(DCM_BitsAllocated, bitsAllocated)).bad()
        || (result = item.findAndGetUint16(DCM_HighBit, highBit)).bad())
        return result;
    if (bitsStored == 0 || bitsStored > 16)
        return EC_JLSUnsupportedBitDepth;
    // Either value above 8 selects two bytes: 12 bits stored in 16 give 2, 8 stored in 16 also
    // give 2, and only 8 or fewer stored in 8 or fewer allocated give 1.
    layout.bytesPerSample = (bitsStored > 8 || bitsAllocated > 8) ? 2 : 1;
    return EC_Normal;
}

// A missing attribute gives an empty string, which the comparisons in determinePlanarConfiguration
// treat as no match.
OFString dJ2KDecoderReadText(DcmItem& item, const DcmTagKey& tag)
{
    OFString text;
    item.findAndGetOFString(tag, text);
    return text;
}

// Chooses how copySamples arranges colour: 0 interleaves the samples of a pixel, 1 writes one
// plane after another. With a single sample per pixel both are the same, so the setting is not
// consulted.
Uint16 outputPlanarConfiguration(DcmItem& item, const DJ2KCodecParameter& parameter, Uint16 samplesPerPixel)
{
    if (samplesPerPixel == 1)
        return 0;
    switch (parameter.planarConfiguration) {
    case EJ2KPC_colorByPixel:
        return 0;
    case EJ2KPC_colorByPlane:
        return 1;
    case EJ2KPC_restore: {
        // Starts at 2, which is no valid planar configuration; a stored value of 2 or more is
        // ignored and the choice falls through to the automatic one.
        Uint16 stored = 2;
        if (item.findAndGetUint16(DCM_PlanarConfiguration, stored).good() && stored < 2)
            return stored;
        break;
    }
    case EJ2KPC_auto:
        break;
    }
    return DJ2KDecoder::determinePlanarConfiguration(dJ2KDecoderReadText(item, DCM_SOPClassUID),
                                                     dJ2KDecoderReadText(item, DCM_PhotometricInterpretation));
}

// Joins the frame's fragment items into one codestream and moves currentItem past them.
OFCondition joinFragments(DcmPixelSequence& pixSeq, Uint32& currentItem, Uint32 fragments,
                          std::vector<Uint8>& codestream)
{
    std::vector<DcmPixelItem*> items;
    // The first pass only collects the items and their total length, so an item that cannot be
    // fetched leaves currentItem where it was.
    Uint64 total = 0;
    for (Uint32 i = currentItem; i < currentItem + fragments; ++i) {
        DcmPixelItem* fragment = nullptr;
        const OFCondition fetched = pixSeq.getItem(fragment, i);
        if (fetched.bad())
            return fetched;
        items.push_back(fragment);
        total += fragment->getLength();
    }
    // Fragments that are all empty would give an empty codestream, and the caller looks at its
    // last byte.
    if (total == 0)
        return EC_JLSInvalidCompressedData;
    codestream.reserve(total);
    for (DcmPixelItem* fragment : items) {
        Uint8* bytes = nullptr;
        const OFCondition read = fragment->getUint8Array(bytes);
        if (read.bad())
            return read;
        if (bytes)
            codestream.insert(codestream.end(), bytes, bytes + fragment->getLength());
        // The caller's index moves here, one step per joined item; decode relies on it to start
        // the next frame at the right place.
        ++currentItem;
    }
    return EC_Normal;
}

// Handed to OpenJPEG for its info, warning and error messages. Failures are still noticed, through
// the return values of the library calls.
void ignoreMessage(const char*, void*)
{
}

// Every component must be a whole Columns x Rows plane whose samples fit the bytes per sample
// the buffer was sized with: anything else would read or write past a buffer.
bool matchesLayout(const opj_image_t& image, const FrameLayout& layout)
{
    if (image.x1 - image.x0 != layout.columns || image.y1 - image.y0 != layout.rows
        || image.numcomps != layout.samplesPerPixel || !image.comps)
        return false;
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& component = image.comps[c];
        // Subsampled components are refused because copySamples reads the same number of samples
        // from each. The precision limit follows the buffer: 12-bit samples fit a layout of 2
        // bytes per sample but not one of 1.
        if (component.w != layout.columns || component.h != layout.rows || component.dx != 1 || component.dy != 1
            || component.prec < 1 || component.prec > 8u * layout.bytesPerSample)
            return false;
    }
    return true;
}

bool hasSamples(const opj_image_t& image)
{
    for (OPJ_UINT32 c = 0; c < image.numcomps; ++c) {
        if (!image.comps[c].data)
            return false;
    }
    return true;
}

// Low bits of each sample, colour by pixel (interleaved) or by plane.
template <typename Sample>
void copySamples(const opj_image_t& image, Uint64 perComponent, bool byPlane, Sample* out)
{
    // The cast keeps the low bits, so negative samples keep their two's complement pattern: -5
    // becomes 65531 in a 16-bit sample. For 3 components by pixel, component 1 of pixel 2 lands at
    // index 2 * 3 + 1 = 7; by plane, with 100 samples per component, it lands at 1 * 100 + 2 =
    // 102.
    const Uint32 components = image.numcomps;
    for (Uint32 c = 0; c < components; ++c) {
        const OPJ_INT32* in = image.comps[c].data;
        if (byPlane || components == 1) {
            Sample* plane = out + c * perComponent;
            for (Uint64 k = 0; k < perComponent; ++k)
                plane[k] = static_cast<Sample>(in[k]);
        } else {
            for (Uint64 k = 0; k < perComponent; ++k)
                out[k * components + c] = static_cast<Sample>(in[k]);
        }
    }
}

// Decodes one whole codestream into one frame. Nothing is written to the buffer until the decoded
// image has passed every check, so a codestream that fails leaves it untouched.
OFCondition decodeCodestream(Uint8* data, Uint64 length, const FrameLayout& layout, Uint16 planar, Uint8* buffer,
                             Uint64 bufferSize)
{
    if (!buffer || layout.frameSize() > bufferSize)
        return EC_JLSUncompressedBufferTooSmall;
    // Declared before the stream opened from it, so it is destroyed after that stream.
    J2KMemoryStream source(data, length);
    const OpjStream stream = source.open(true, inputChunkSize);
    // OPJ_CODEC_J2K expects a bare codestream, as DICOM fragments carry it, not one wrapped in the
    // JP2 file format.
    const OpjCodec codec(opj_create_decompress(OPJ_CODEC_J2K));
    if (!stream || !codec)
        return EC_MemoryExhausted;
    opj_set_info_handler(codec.get(), ignoreMessage, nullptr);
    opj_set_warning_handler(codec.get(), ignoreMessage, nullptr);
    opj_set_error_handler(codec.get(), ignoreMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return EC_CorruptedData;
    opj_image_t* header = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &header);
    // The image is handed over before either result is tested, so the early returns below need no
    // cleanup of their own.
    const OpjImage image(header);
    if (!headerRead || !image)
        return EC_CorruptedData;
    // Tested on the header alone, so an image of the wrong size is turned away before the work and
    // memory of decoding it.
    if (!matchesLayout(*image, layout))
        return EC_JLSImageDataMismatch;
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return EC_CorruptedData;
    // Tested again because the copy depends on the image as decoding left it, and the sample
    // arrays exist only from that point on.
    if (!matchesLayout(*image, layout) || !hasSamples(*image))
        return EC_JLSImageDataMismatch;
    // In the two-byte case the samples are written as Uint16 in the byte order of the host.
    if (layout.bytesPerSample == 1)
        copySamples(*image, layout.samplesPerComponent(), planar == 1, buffer);
    else
        copySamples(*image, layout.samplesPerComponent(), planar == 1, reinterpret_cast<Uint16*>(buffer));
    return EC_Normal;
}

// Shared by decode and decodeFrame for a single frame: counts its fragments, joins them, decodes
// them. A count of 0 means the frame's end could not be found, and guessing would mix the data of
// two frames.
OFCondition decodeFrameFragments(DcmPixelSequence& pixSeq, const DJ2KCodecParameter& parameter, DcmItem& item,
                                 Uint32 frameNo, Uint32& currentItem, Uint8* buffer, Uint64 bufferSize,
                                 const FrameLayout& layout)
{
    const Uint32 fragments = DJ2KDecoder::computeNumberOfFragments(layout.frames, frameNo, currentItem,
                                                                   parameter.ignoreOffsetTable, &pixSeq);
    if (fragments == 0)
        return EC_JLSCannotComputeNumberOfFragments;
    const Uint16 planar = outputPlanarConfiguration(item, parameter, layout.samplesPerPixel);
    std::vector<Uint8> codestream;
    const OFCondition joined = joinFragments(pixSeq, currentItem, fragments, codestream);
    if (joined.bad())
        return joined;
    // An odd-length codestream was padded with one zero byte that is not part of it.
    const Uint64 length = codestream.back() == 0 ? codestream.size() - 1 : codestream.size();
    const OFCondition decoded = decodeCodestream(codestream.data(), length, layout, planar, buffer, bufferSize);
    // Two-byte samples are already words in host order and are finished. One-byte samples were
    // written byte by byte, whereas native pixel data is handled as 16-bit words; on a
    // little-endian host the call below changes nothing.
    if (decoded.bad() || layout.bytesPerSample != 1)
        return decoded;
    return swapIfNecessary(gLocalByteOrder, EBO_LittleEndian, buffer, static_cast<Uint32>(bufferSize), sizeof(Uint16));
}

Uint32 littleEndian32(const Uint8* bytes)
{
    return Uint32(bytes[0]) | Uint32(bytes[1]) << 8 | Uint32(bytes[2]) << 16 | Uint32(bytes[3]) << 24;
}

// The offset of the frame after frameNo from the Basic Offset Table, 0 when the table has none.
Uint32 nextFrameOffset(DcmPixelSequence& pixSeq, Sint32 numberOfFrames, Uint32 frameNo)
{
    // A table is used only if it has exactly 4 bytes for each frame, so 3 frames need 12 bytes.
    // The entry read is frameNo + 1, which must be below the frame count; computeNumberOfFragments
    // answers for the last frame before it gets here.
    DcmPixelItem* table = nullptr;
    Uint8* bytes = nullptr;
    if (pixSeq.getItem(table, 0).bad() || table->getLength() != 4u * Uint32(numberOfFrames)
        || table->getUint8Array(bytes).bad() || !bytes)
        return 0;
    return littleEndian32(bytes + 4 * (frameNo + 1));
}

// Adds up item sizes from the first fragment until they meet the offset at which the next frame
// starts. With fragments of 100, 50 and 80 bytes and a next offset of 166, the sum is 108, then
// 166 at item 2; from startItem 1 that gives 2 fragments.
Uint32 fragmentsByOffsetTable(DcmPixelSequence& pixSeq, Sint32 numberOfFrames, Uint32 frameNo, Uint32 startItem)
{
    const Uint32 offset = nextFrameOffset(pixSeq, numberOfFrames, frameNo);
    if (offset == 0)
        return 0;
    Uint64 sum = 0;
    for (Uint32 i = 1; i < pixSeq.card(); ++i) {
        DcmPixelItem* fragment = nullptr;
        if (pixSeq.getItem(fragment, i).bad())
            return 0;
        // Offsets count the 8 bytes of tag and length in front of each item as well as its value.
        sum += fragment->getLength() + 8;
        if (sum == offset && i + 1 > startItem)
            return i + 1 - startItem;
        // The sum has passed the offset without meeting an item boundary, or met it before
        // startItem: the table does not fit these fragments, and the caller goes on to the marker
        // search.
        if (sum >= offset)
            return 0;
    }
    return 0;
}

// The next frame starts with the start-of-codestream marker followed by the image size marker.
Uint32 fragmentsByMarker(DcmPixelSequence& pixSeq, Uint32 startItem)
{
    static const Uint8 marker[] = {0xFF, 0x4F, 0xFF, 0x51};
    // The search begins after startItem, because that item carries the start marker of the current
    // frame. If items 1 and 4 begin with the marker, frame 0 has 4 - 1 = 3 fragments.
    for (Uint32 i = startItem + 1; i < pixSeq.card(); ++i) {
        DcmPixelItem* fragment = nullptr;
        Uint8* bytes = nullptr;
        if (pixSeq.getItem(fragment, i).bad() || fragment->getLength() < 4 || fragment->getUint8Array(bytes).bad()
            || !bytes)
            return 0;
        if (std::equal(marker, marker + 4, bytes))
            return i - startItem;
    }
    return 0;
}

}  // namespace

OFCondition DJ2KDecoder::decode(const DcmRepresentationParameter*, DcmPixelSequence* pixSeq,
                                DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp,
                                const DcmStack& objStack, OFBool&) const
{
    return guardedCodecCall([&]() -> OFCondition {
        // The codec gets the stack as const, so a copy is popped. Its top is the pixel data
        // element, and the object below is the dataset or item that holds it.
        DcmStack stack(objStack);
        stack.pop();
        DcmObject* container = stack.pop();
        if (!pixSeq || !container || (container->ident() != EVR_dataset && container->ident() != EVR_item))
            return EC_InvalidTag;
        auto& item = static_cast<DcmItem&>(*container);
        FrameLayout layout;
        OFCondition result = readLayout(item, *pixSeq, layout);
        if (result.bad())
            return result;
        const Uint64 frameSize = layout.frameSize();
        Uint64 total = frameSize * Uint64(layout.frames);
        // Native values have even length: one 3 x 3 frame of one byte per sample takes 9 bytes and
        // is given 10, which is 5 words.
        total += total & 1;
        if (total > maxNativeLength)
            return EC_MemoryExhausted;
        Uint16* words = nullptr;
        if ((result = uncompressedPixelData.createUint16Array(static_cast<Uint32>(total / 2), words)).bad())
            return result;
        auto* bytes = reinterpret_cast<Uint8*>(words);
        const DJ2KCodecParameter& parameter = DJ2KCodecParameter::of(cp);
        // Passed by reference through all frames; it must not be reset inside the loop.
        Uint32 currentItem = 1;
        for (Sint32 frame = 0; frame < layout.frames; ++frame) {
            result = decodeFrameFragments(*pixSeq, parameter, item, static_cast<Uint32>(frame), currentItem,
                                          bytes + frame * frameSize, frameSize, layout);
            if (result.bad())
                return result;
        }
        // readFrameCount may have lowered the count, so an existing attribute is rewritten to
        // match the frames decoded, and a dataset without one stays without it.
        if (!layout.framesPresent && layout.frames <= 1)
            return EC_Normal;
        char count[24];
        std::snprintf(count, sizeof count, "%ld", static_cast<long>(layout.frames));
        return item.putAndInsertString(DCM_NumberOfFrames, count);
    });
}

OFCondition DJ2KDecoder::decodeFrame(const DcmRepresentationParameter*, DcmPixelSequence* fromPixSeq,
                                     const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo,
                                     Uint32& startFragment, void* buffer, Uint32 bufSize,
                                     OFString& decompressedColorModel) const
{
    return guardedCodecCall([&]() -> OFCondition {
        if (!fromPixSeq || !dataset)
            return EC_IllegalParameter;
        FrameLayout layout;
        OFCondition result = readLayout(*dataset, *fromPixSeq, layout);
        if (result.bad())
            return result;
        // A startFragment of 0 asks for the position to be looked up, since item 0 is never a
        // frame's data. Any other value is taken as the frame's first item, and after success it
        // points to the item after the frame, ready for the next call.
        if (startFragment == 0
            && (result = determineStartFragment(frameNo, layout.frames, fromPixSeq, startFragment)).bad())
            return result;
        result = decodeFrameFragments(*fromPixSeq, DJ2KCodecParameter::of(cp), *dataset, frameNo, startFragment,
                                      static_cast<Uint8*>(buffer), bufSize, layout);
        if (result.bad())
            return result;
        return dataset->findAndGetOFString(DCM_PhotometricInterpretation, decompressedColorModel);
    });
}

OFBool DJ2KDecoder::canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const
{
    return isJpeg2000(oldRepType) && DcmXfer(newRepType).isNotEncapsulated();
}

OFCondition DJ2KDecoder::determineDecompressedColorModel(const DcmRepresentationParameter*, DcmPixelSequence*,
                                                         const DcmCodecParameter*, DcmItem* dataset,
                                                         OFString& decompressedColorModel) const
{
    if (!dataset)
        return EC_IllegalParameter;
    return dataset->findAndGetOFString(DCM_PhotometricInterpretation, decompressedColorModel);
}

// Tries the cheap and certain answers first: the last or only frame takes all remaining items, and
// with as many fragments as frames each has one. With 6 items and 3 frames neither settles frame
// 0, so the offset table is asked, then the codestream markers.
Uint32 DJ2KDecoder::computeNumberOfFragments(Sint32 numberOfFrames, Uint32 frameNo, Uint32 startItem,
                                             bool ignoreOffsetTable, DcmPixelSequence* pixSeq)
{
    const Uint32 items = pixSeq ? static_cast<Uint32>(pixSeq->card()) : 0;
    if (startItem >= items)
        return 0;
    if (numberOfFrames <= 1 || frameNo + 1 >= Uint32(numberOfFrames))
        return items - startItem;
    if (items == Uint32(numberOfFrames) + 1)
        return 1;
    if (!ignoreOffsetTable) {
        const Uint32 byTable = fragmentsByOffsetTable(*pixSeq, numberOfFrames, frameNo, startItem);
        if (byTable != 0)
            return byTable;
    }
    return fragmentsByMarker(*pixSeq, startItem);
}

// Hardcopy colour gives 1 whatever the photometric interpretation; the two ultrasound classes do
// so only with YBR_FULL, so an RGB ultrasound image gives 0.
Uint16 DJ2KDecoder::determinePlanarConfiguration(const OFString& sopClassUid, const OFString& photometricInterpretation)
{
    if (sopClassUid == UID_RETIRED_HardcopyColorImageStorage)
        return 1;
    const bool ultrasound
        = sopClassUid == UID_UltrasoundMultiframeImageStorage || sopClassUid == UID_UltrasoundImageStorage;
    return photometricInterpretation == "YBR_FULL" && ultrasound ? 1 : 0;
}

bool DJ2KDecoder::isJpeg2000(E_TransferSyntax syntax)
{
    return syntax == EXS_JPEG2000LosslessOnly || syntax == EXS_JPEG2000
        || syntax == EXS_JPEG2000MulticomponentLosslessOnly || syntax == EXS_JPEG2000Multicomponent;
}
