/*
 * Encodes single frames as JPEG 2000 codestreams in memory and appends them to a DICOM pixel
 * sequence. Rendered and raw frames take separate entries, which only work out where the samples
 * lie and how wide they are; both then meet in compress(), which copies the samples into an
 * OpenJPEG image, configures the encoder, encodes and stores the result. The offset list and the
 * compressed size grow from call to call, so frames must be passed in the order they are to have
 * in the sequence.
 */
#include "dicom/codec/J2KFrameCompressor.h"

#include "core/AllocationBudget.h"
#include "core/logging/LogStream.h"
#include "dicom/codec/DJ2KCodecParameter.h"
#include "dicom/codec/J2KMemoryStream.h"

#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>
#include <dcmtk/dcmjpls/djlsutil.h>

#include <algorithm>
#include <memory>

namespace {

// A codestream that does not fit the raw samples plus this margin is refused.
constexpr std::size_t outputMargin = 1024;

void logInfoMessage(const char* message, void*)
{
    // Called from inside OpenJPEG, which a refused allocation can't unwind.
    AllocationBudget::Unrefused unrefused;
    logTrace() << "dcmjpeg2000: " << message;
}

void logWarningMessage(const char* message, void*)
{
    // Called from inside OpenJPEG, which a refused allocation can't unwind.
    AllocationBudget::Unrefused unrefused;
    logTrace() << "dcmjpeg2000 warning: " << message;
}

// Errors are logged at trace level like the other messages; failure reaches the caller through the
// return values of the OpenJPEG calls in compress().
void logErrorMessage(const char* message, void*)
{
    // Called from inside OpenJPEG, which a refused allocation can't unwind.
    AllocationBudget::Unrefused unrefused;
    logTrace() << "dcmjpeg2000 error: " << message;
}

// Matches the whole string exactly: YBR_FULL_422, for one, is not YBR_FULL and ends up
// unspecified.
OPJ_COLOR_SPACE colorSpaceOf(const OFString& photometricInterpretation)
{
    if (photometricInterpretation == "MONOCHROME1" || photometricInterpretation == "MONOCHROME2")
        return OPJ_CLRSPC_GRAY;
    if (photometricInterpretation == "RGB")
        return OPJ_CLRSPC_SRGB;
    if (photometricInterpretation == "YBR_FULL")
        return OPJ_CLRSPC_SYCC;
    return OPJ_CLRSPC_UNSPECIFIED;
}

// The stride counts samples, not bytes. For 8-bit RGB stored by pixel, component 1 starts at byte
// 1 with stride 3 and so takes bytes 1, 4, 7 and so on.
template <typename Sample>
void fillComponent(OPJ_INT32* destination, const Uint8* first, std::size_t count, std::size_t stride)
{
    const auto* source = reinterpret_cast<const Sample*>(first);
    for (std::size_t k = 0; k < count; ++k)
        destination[k] = static_cast<OPJ_INT32>(source[k * stride]);
}

void fillComponent(OPJ_INT32* destination, const J2KFrameSamples& samples, int component)
{
    const std::size_t count = std::size_t(samples.width) * samples.height;
    const Uint8* first = samples.planes[component];
    switch (samples.precision) {
    case 8:
        return samples.isSigned ? fillComponent<Sint8>(destination, first, count, samples.stride)
                                : fillComponent<Uint8>(destination, first, count, samples.stride);
    case 16:
        return samples.isSigned ? fillComponent<Sint16>(destination, first, count, samples.stride)
                                : fillComponent<Uint16>(destination, first, count, samples.stride);
    default:
        return fillComponent<Sint32>(destination, first, count, samples.stride);
    }
}

// Keeps a reference, so the samples must outlive the log; compress() declares them before it.
class FrameLog {
public:
    explicit FrameLog(const J2KFrameSamples& samples) : m_samples(samples) { }
    void write(const char* text) const
    {
        logTrace() << text << " Width:" << m_samples.width << " Height:" << m_samples.height
                   << " SamplesPerPixel:" << m_samples.components << " BitsAllocated:" << m_samples.precision;
    }

private:
    const J2KFrameSamples& m_samples;
};

void logRenderedFailure(const char* reason, const DicomImage& image, int planes)
{
    logTrace() << "dcmjpeg2000: Rendered encoding failed. Reason: " << reason << " Planes:" << planes
               << " Width:" << image.getWidth() << " Height:" << image.getHeight();
}

// Precision and signedness of the intermediate representation, false for any other than 8 and 16 bits.
bool sampleFormatOf(EP_Representation representation, J2KFrameSamples& samples)
{
    switch (representation) {
    case EPR_Uint8:
    case EPR_Sint8:
        samples.precision = 8;
        break;
    case EPR_Uint16:
    case EPR_Sint16:
        samples.precision = 16;
        break;
    default:
        return false;
    }
    samples.isSigned = representation == EPR_Sint8 || representation == EPR_Sint16;
    return true;
}

}  // namespace

// The sequence and the parameter are held by reference and must outlive the compressor. The colour
// space is settled here once and applies to every frame compressed.
J2KFrameCompressor::J2KFrameCompressor(DcmPixelSequence& sequence, const DJ2KCodecParameter& parameter,
                                       const OFString& photometricInterpretation)
    : m_sequence(sequence), m_parameter(parameter), m_colorSpace(colorSpaceOf(photometricInterpretation))
{
}

// The checks run from the image down to its data pointer, each guarding the accesses after it, and
// nothing is appended to the sequence when one fails. The frame number goes straight into the
// offset computation, so the caller must pass one that the image holds.
OFCondition J2KFrameCompressor::compressRenderedFrame(const DicomImage* image, unsigned long frame,
                                                      const J2KQuality& quality)
{
    if (!image) {
        logTrace() << "dcmjpeg2000: Rendered encoding failed. Reason: DicomImage is null";
        return EC_IllegalCall;
    }
    const int depth = image->getDepth();
    if (depth < 1 || depth > 16) {
        logTrace() << "dcmjpeg2000: Rendered encoding failed. Reason: unsupported bit depth Depth:" << depth;
        return EC_JLSUnsupportedBitDepth;
    }
    const DiPixel* pixels = image->getInterData();
    if (!pixels) {
        logTrace() << "dcmjpeg2000: Rendered encoding failed. Reason: intermediate pixel data is null Width:"
                   << image->getWidth() << " Height:" << image->getHeight() << " Depth:" << depth;
        return EC_IllegalCall;
    }
    const int planes = pixels->getPlanes();
    if (planes != 1 && planes != 3) {
        logRenderedFailure("unsupported number of planes", *image, planes);
        return EC_IllegalCall;
    }
    const void* data = pixels->getData();
    if (!data) {
        logRenderedFailure("pixel data pointer is null", *image, planes);
        return EC_IllegalCall;
    }
    // The stride keeps its default of 1, as each plane holds the samples of one component side by
    // side.
    J2KFrameSamples samples;
    if (!sampleFormatOf(pixels->getRepresentation(), samples))
        return EC_JLSUnsupportedBitDepth;
    // A 12-bit image is coded as 12 bits: lossy coding must not give values beyond its Bits Stored.
    samples.depth = static_cast<Uint16>(depth);
    samples.components = static_cast<Uint16>(planes);
    samples.width = static_cast<Uint16>(image->getWidth());
    samples.height = static_cast<Uint16>(image->getHeight());
    // Offset in bytes, the same within each plane: for frame 2 of a 512 x 512 image held in 16
    // bits, 512 * 512 * 2 * 2 = 1048576.
    const std::size_t frameStart = std::size_t(samples.width) * samples.height * frame * (samples.precision / 8);
    // Colour images keep three separate planes, each holding every frame.
    const auto* const* planePointers = static_cast<const void* const*>(data);
    // With one plane the data pointer addresses the samples themselves; with three it addresses an
    // array of plane pointers, so it must not be used as sample data.
    for (int c = 0; c < planes; ++c)
        samples.planes[c] = static_cast<const Uint8*>(planes == 1 ? data : planePointers[c]) + frameStart;
    return compress(samples, quality);
}

// Depth is left at 0, so all allocated bits are coded and the stored values come back unchanged
// whatever Bits Stored says.
OFCondition J2KFrameCompressor::compressRawFrame(const J2KRawFrame& frame)
{
    J2KFrameSamples samples;
    samples.components = frame.samplesPerPixel;
    samples.width = frame.columns;
    samples.height = frame.rows;
    samples.precision = frame.bitsAllocated;
    samples.isSigned = frame.isSigned;
    const std::size_t bytes = frame.bitsAllocated / 8;
    const bool byPlane = frame.planarConfiguration != 0;
    samples.stride = byPlane ? 1 : frame.samplesPerPixel;
    const std::size_t planeBytes = std::size_t(frame.columns) * frame.rows * bytes;
    // For 100 x 50 RGB in 8 bits, colour by plane starts the components at bytes 0, 5000 and 10000
    // with stride 1, colour by pixel at bytes 0, 1 and 2 with stride 3. The limit of 3 keeps the
    // index inside the planes array; a frame with more components is refused later by
    // frameToOpjImage().
    for (int c = 0; c < frame.samplesPerPixel && c < 3; ++c)
        samples.planes[c] = frame.data + (byPlane ? c * planeBytes : c * bytes);
    return compress(samples, J2KQuality{});
}

// Creates the OpenJPEG image, hands its ownership to the handle passed in and copies the samples
// into it. The source memory is not needed by the image afterwards.
OFCondition J2KFrameCompressor::frameToOpjImage(const J2KFrameSamples& samples, const opj_cparameters_t& parameters,
                                                OpjImage& image)
{
    // Must come before the loops below, as both the parameter array and the planes have room for
    // three components.
    if (samples.precision % 8 != 0 || samples.components < 1 || samples.components > 3)
        return EC_IllegalCall;
    opj_image_cmptparm_t components[3] = {};
    for (int c = 0; c < samples.components; ++c) {
        components[c].dx = static_cast<OPJ_UINT32>(parameters.subsampling_dx);
        components[c].dy = static_cast<OPJ_UINT32>(parameters.subsampling_dy);
        components[c].w = samples.width;
        components[c].h = samples.height;
        // The precision written to the codestream can be less than the width in memory: depth 12
        // in 16-bit samples gives 12.
        components[c].prec = samples.codedPrecision();
        components[c].sgnd = samples.isSigned ? 1 : 0;
    }
    image.reset(opj_image_create(samples.components, components, samples.colorSpace));
    if (!image)
        return EC_MemoryExhausted;
    image->x0 = static_cast<OPJ_UINT32>(parameters.image_offset_x0);
    image->y0 = static_cast<OPJ_UINT32>(parameters.image_offset_y0);
    // The far edge is exclusive and lies one past the last sample on the reference grid. With
    // offset 0 and width 512, a subsampling of 1 gives 511 + 1 = 512, one of 2 gives 1022 + 1 =
    // 1023.
    image->x1 = image->x0 + static_cast<OPJ_UINT32>(parameters.subsampling_dx) * (samples.width - 1u) + 1;
    image->y1 = image->y0 + static_cast<OPJ_UINT32>(parameters.subsampling_dy) * (samples.height - 1u) + 1;
    for (int c = 0; c < samples.components; ++c)
        fillComponent(image->comps[c].data, samples, c);
    return EC_Normal;
}

// Changes only the parameters, so it has to run before opj_setup_encoder() reads them.
void J2KFrameCompressor::setQuality(opj_cparameters_t& parameters, const J2KFrameSamples& samples,
                                    const J2KQuality& quality) const
{
    parameters.tcp_numlayers = 1;
    // Rate 0 for the single layer means no rate limit, so no coded data is dropped. The lossy
    // branch instead has OpenJPEG allocate by a target PSNR in dB.
    if (quality.lossless) {
        parameters.tcp_rates[0] = 0;
        parameters.cp_disto_alloc = 1;
    } else {
        // The default follows the width in memory, not the coded depth: a 12-bit image held in 16
        // bits gets 80.
        const Uint16 defaultPsnr = samples.precision == 8 ? 50 : 80;
        parameters.tcp_distoratio[0] = static_cast<float>(quality.psnr != 0 ? quality.psnr : defaultPsnr);
        parameters.cp_fixed_quality = 1;
    }
    if (m_parameter.customCodeBlockSize) {
        parameters.cblockw_init = m_parameter.codeBlockWidth;
        parameters.cblockh_init = m_parameter.codeBlockHeight;
    }
    // Turns the multiple component transform off, so each component is coded on its own, in the
    // colour model it arrives in.
    parameters.tcp_mct = 0;
    // Each resolution level halves the image; OpenJPEG refuses more levels than the smaller side
    // allows, so small images (icons, thumbnails) get fewer.
    const int smallerSide = std::min(samples.width, samples.height);
    // With 6 resolutions and a smaller side of 20, 1 << 5 = 32 is too large and 1 << 4 = 16 fits,
    // which leaves 5. The count never drops below 1.
    while (parameters.numresolution > 1 && (1 << (parameters.numresolution - 1)) > smallerSide)
        --parameters.numresolution;
}

OFCondition J2KFrameCompressor::compress(const J2KFrameSamples& frameSamples, const J2KQuality& quality)
{
    // Works on a copy because the entry methods don't know the colour space; it is filled in here
    // for both.
    J2KFrameSamples samples = frameSamples;
    samples.colorSpace = m_colorSpace;
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    OpjImage image;
    OFCondition result = frameToOpjImage(samples, parameters, image);
    if (result.bad())
        return result;
    setQuality(parameters, samples, quality);

    const FrameLog log(samples);
    // OPJ_CODEC_J2K gives the bare codestream without the JP2 file wrapper, which is the form
    // DICOM fragments carry.
    const OpjCodec codec(opj_create_compress(OPJ_CODEC_J2K));
    if (!codec) {
        log.write("dcmjpeg2000: Cannot create OpenJPEG encoder.");
        return EC_MemoryExhausted;
    }
    // The handlers are set before the setup call so that its messages are logged too.
    opj_set_info_handler(codec.get(), logInfoMessage, nullptr);
    opj_set_warning_handler(codec.get(), logWarningMessage, nullptr);
    opj_set_error_handler(codec.get(), logErrorMessage, nullptr);
    log.write("dcmjpeg2000: Starting OpenJPEG encoder setup.");
    if (!opj_setup_encoder(codec.get(), &parameters, image.get())) {
        log.write("dcmjpeg2000: OpenJPEG encoder setup failed.");
        return EC_MemoryExhausted;
    }
    // A 512 x 512 frame of one 16-bit component gets 524288 + 1024 = 525312 bytes. Once these are
    // full the sink refuses further writes, which makes the encoding fail instead of overrunning
    // the buffer.
    const std::size_t outputSize = samples.sampleBytes() + outputMargin;
    const std::unique_ptr<Uint8[]> output(new Uint8[outputSize]);
    J2KMemoryStream sink(output.get(), outputSize);
    OpjStream stream = sink.open(false, outputSize);
    if (!stream)
        return EC_MemoryExhausted;
    if (!opj_start_compress(codec.get(), image.get(), stream.get()))
        return EC_CorruptedData;
    // opj_end_compress() flushes what the stream still buffers, so the sink's position is the
    // codestream's length only after it succeeds.
    if (!opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
        return EC_InvalidStream;
    stream.reset();
    const auto length = static_cast<Uint32>(sink.position());
    m_compressedSize += length;
    // Appends the codestream, cut into fragments according to the configured size, and records the
    // frame in m_offsets.
    return m_sequence.storeCompressedFrame(m_offsets, output.get(), length, m_parameter.fragmentSize);
}
