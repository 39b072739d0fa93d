#include "dicom/codec/PixelAdmission.h"

#include "core/AllocationBudget.h"
#include "core/CpuTimeBound.h"
#include "core/ThrottledCount.h"
#include "core/logging/LogStream.h"
#include "dicom/codec/DJ2KDecoder.h"
#include "dicom/codec/FrameAnnouncement.h"
#include "dicom/codec/PixelFrames.h"
#include "dicom/io/InflationGrant.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <numeric>

namespace {

using Admitted = PixelAdmission::Admitted;

// What a codec allocates beside the frame it decodes or encodes, for a frame of `samples` samples
// and `frameBytes` bytes: per sample, per byte of the frame, and once.
struct CodecCost {
    quint64 perSample = 0;
    quint64 perFrameByte = 0;
    quint64 fixed = 0;

    quint64 of(quint64 samples, quint64 frameBytes) const
    {
        return perSample * samples + perFrameByte * frameBytes + fixed;
    }
};

// Tables, buffers of rows and the entropy coders' state, and what the route allocates beside the
// pixels while the grant is open (its image facts, its log lines): none grow with the picture.
constexpr quint64 codecFixedBytes = 16ull << 20;

bool isJpegProcess(E_TransferSyntax syntax)
{
    return syntax >= EXS_JPEGProcess1 && syntax <= EXS_JPEGProcess14SV1;
}

bool isJpegLs(E_TransferSyntax syntax)
{
    return syntax == EXS_JPEGLSLossless || syntax == EXS_JPEGLSLossy;
}

// Measured with bench/pixels (codec-peak-bench): what each codec allocates beside the frames the
// request holds, a little above the most it took for real frames and blank ones.
CodecCost decoderCost(E_TransferSyntax syntax)
{
    // libjpeg holds a progressive frame's coefficients, 2 bytes a sample; baseline and lossless
    // frames only their rows.
    if (isJpegProcess(syntax))
        return CodecCost{2, 0, codecFixedBytes};
    if (isJpegLs(syntax))
        return CodecCost{0, 1, codecFixedBytes};
    // OpenJPEG holds each sample as 32 bits, and its code-blocks beside them.
    if (DJ2KDecoder::isJpeg2000(syntax))
        return CodecCost{5, 0, codecFixedBytes};
    if (syntax == EXS_RLELossless)
        return CodecCost{0, 1, codecFixedBytes};
    // Native frames are copied out as they are; what the route allocates beside them is small.
    return CodecCost{0, 0, codecFixedBytes};
}

// The same of encoders, which also hold the frame they compress.
CodecCost encoderCost(E_TransferSyntax syntax)
{
    if (isJpegProcess(syntax))
        return CodecCost{0, 4, codecFixedBytes};
    if (isJpegLs(syntax))
        return CodecCost{0, 3, codecFixedBytes};
    // The encoder's 32-bit samples, its wavelet bands and code-blocks, and the codestream.
    if (DJ2KDecoder::isJpeg2000(syntax))
        return CodecCost{11, 3, codecFixedBytes};
    if (syntax == EXS_RLELossless)
        return CodecCost{0, 2, codecFixedBytes};
    return CodecCost{};
}

bool isEncapsulated(E_TransferSyntax syntax)
{
    return DcmXfer(syntax).isEncapsulated();
}

quint64 sum(const QVector<quint64>& values)
{
    return std::accumulate(values.cbegin(), values.cend(), quint64(0));
}

// What a decoder of frames `numbers` (every frame when empty) loads from the file: their fragments;
// every fragment when the frames can't be told apart. Native frames are read in place.
quint64 storedBytesRead(DcmFileFormat& file, const QVector<int>& numbers)
{
    if (!isEncapsulated(file.getDataset()->getCurrentXfer()))
        return 0;
    const QVector<quint64> sizes = PixelFrames::storedFrameBytes(file);
    if (numbers.isEmpty() || sizes.size() != PixelFrames::count(file))
        return sum(sizes);
    quint64 bytes = 0;
    for (int number : numbers)
        bytes += sizes.value(number - 1);
    return bytes;
}

// The largest of frames `numbers` (every frame when empty) as stored.
quint64 largestStoredFrame(DcmFileFormat& file, const QVector<int>& numbers)
{
    const QVector<quint64> sizes = PixelFrames::storedFrameBytes(file);
    if (numbers.isEmpty() || sizes.size() != PixelFrames::count(file))
        return sizes.isEmpty() ? 0 : *std::max_element(sizes.cbegin(), sizes.cend());
    quint64 largest = 0;
    for (int number : numbers)
        largest = std::max(largest, sizes.value(number - 1));
    return largest;
}

// The JPEG 2000 decoder joins a frame's fragments into one codestream, a copy beside those loaded.
quint64 joinedCodestream(DcmFileFormat& file, const QVector<int>& numbers)
{
    const E_TransferSyntax syntax = file.getDataset()->getCurrentXfer();
    return DJ2KDecoder::isJpeg2000(syntax) ? largestStoredFrame(file, numbers) : 0;
}

quint64 frameSamples(DcmFileFormat& file)
{
    const FrameAnnouncement::Shape shape = FrameAnnouncement::shape(*file.getDataset());
    return quint64(shape.rows) * shape.columns * shape.samples;
}

Admitted refused(PixelAdmission::Refusal refusal)
{
    return Admitted{std::nullopt, refusal};
}

Admitted unfit(const QString& objectName, const QString& reason)
{
    static ThrottledCount lines;
    lines.log([objectName, reason](long count) {
        logWarn(LogModuleTag::ServerCore)
            << "Pixels of " << objectName << " are not decoded: " << reason << ThrottledCount::heldBack(count);
    });
    return refused(PixelAdmission::Refusal::Unfit);
}

// A request whose grants together pass the process's pixel memory would wait for room in vain:
// it is refused at once, and told not to come back.
std::optional<Admitted> neverGranted(quint64 bytes, quint64 laterBytes, const QString& objectName)
{
    const quint64 total = PixelMemory::process().totalBytes();
    if (bytes + laterBytes <= total)
        return std::nullopt;
    const QString picture
        = laterBytes == 0 ? QString() : QStringLiteral(" (and %1 for the picture drawn from them)").arg(laterBytes);
    return unfit(objectName,
                 QStringLiteral("their %1 bytes%2 are more than the %3 bytes of decoded pixels the "
                                "process holds")
                     .arg(bytes)
                     .arg(picture)
                     .arg(total));
}

Admitted taken(quint64 bytes, const QString& objectName, quint64 laterBytes = 0)
{
    // A deflated file this request read is held beside this grant, taken or not: the next one
    // may be read now.
    std::optional<Admitted> never = neverGranted(bytes, laterBytes, objectName);
    std::optional<PixelMemory::Lease> lease = never ? std::nullopt : PixelMemory::process().take(bytes);
    InflationGrant::passGate();
    if (never)
        return std::move(*never);
    PixelMemory& memory = PixelMemory::process();
    if (lease)
        return Admitted{std::move(lease), PixelAdmission::Refusal::NoRoom};
    static ThrottledCount lines;
    const quint64 total = memory.totalBytes();
    lines.log([objectName, bytes, total](long count) {
        logWarn(LogModuleTag::ServerCore)
            << "Pixels of " << objectName << " are not decoded: their " << bytes << " bytes found no room within "
            << PixelMemory::roomWait.count() << " s in the " << total << " bytes of decoded pixels the process holds"
            << ThrottledCount::heldBack(count);
    });
    return refused(PixelAdmission::Refusal::NoRoom);
}

// The CPU time a grant's work may take: far past what any real frame takes to decode, encode or
// draw (a 5,120 x 4,096 JPEG 2000 frame takes some seconds, a frame of a CT some milliseconds),
// and growing with the frames a conversion of a whole object works through.
std::chrono::milliseconds cpuBound(quint64 grantedBytes)
{
    return std::chrono::seconds(60) + std::chrono::seconds(grantedBytes >> 20);
}

void logTooLong(const QString& objectName, std::chrono::milliseconds bound)
{
    static ThrottledCount lines;
    lines.log([objectName, bound](long count) {
        logWarn(LogModuleTag::ServerCore) << "Pixels of " << objectName << " are not decoded: their decoding took more "
                                          << "than " << std::chrono::duration_cast<std::chrono::seconds>(bound).count()
                                          << " s of CPU time" << ThrottledCount::heldBack(count);
    });
}

void logRefused(const QString& objectName, const AllocationBudget& budget)
{
    static ThrottledCount lines;
    const quint64 held = budget.bytes();
    const bool past = budget.pastCeiling();
    lines.log([objectName, held, past](long count) {
        logWarn(LogModuleTag::ServerCore)
            << "Pixels of " << objectName << " are not decoded or drawn: their work needed more than the " << held
            << " bytes it held, and "
            << (past ? "more than one request may hold" : "the process had no more room within its wait")
            << ThrottledCount::heldBack(count);
    });
}

}  // namespace

quint64 PixelAdmission::decodedFrameBytes(DcmFileFormat& file)
{
    return FrameAnnouncement::decodedBytes(*file.getDataset());
}

quint64 PixelAdmission::decodedObjectBytes(DcmFileFormat& file)
{
    return decodedFrameBytes(file) * quint64(PixelFrames::count(file));
}

Admitted PixelAdmission::frames(DcmFileFormat& file, const QVector<int>& numbers, quint64 bytes,
                                const QString& objectName, quint64 laterBytes)
{
    const quint64 bound = PixelMemory::process().frameBytes();
    if (numbers.isEmpty()) {
        if (const std::optional<QString> refusal = FrameAnnouncement::refusalOfAll(file, bound))
            return unfit(objectName, *refusal);
    }
    for (int number : numbers) {
        if (const std::optional<QString> refusal = FrameAnnouncement::refusal(file, number, bound))
            return unfit(objectName, *refusal);
    }
    return taken(bytes + decodingGrant(file, numbers), objectName, laterBytes);
}

Admitted PixelAdmission::frameByFrame(DcmFileFormat& file, const QString& targetUid, const QString& objectName)
{
    const E_TransferSyntax current = file.getDataset()->getCurrentXfer();
    const E_TransferSyntax target = DcmXfer(targetUid.toLatin1().constData()).getXfer();
    // Native into native only reorders the stored bytes, a frame at a time: granted nothing, as
    // when it was made whole.
    if (!isEncapsulated(current) && !isEncapsulated(target))
        return Admitted{PixelMemory::Lease(), Refusal::NoRoom};
    if (const std::optional<QString> refusal
        = FrameAnnouncement::refusalOfAll(file, PixelMemory::process().frameBytes()))
        return unfit(objectName, *refusal);
    return taken(frameByFrameGrant(file, targetUid), objectName);
}

std::optional<PixelMemory::Lease> PixelAdmission::spareFrameByFrame(DcmFileFormat& file, const QString& targetUid)
{
    return PixelMemory::process().take(frameByFrameGrant(file, targetUid), std::chrono::milliseconds(0));
}

quint64 PixelAdmission::frameByFrameGrant(DcmFileFormat& file, const QString& targetUid)
{
    const E_TransferSyntax current = file.getDataset()->getCurrentXfer();
    const E_TransferSyntax target = DcmXfer(targetUid.toLatin1().constData()).getXfer();
    const quint64 frameBytes = decodedFrameBytes(file);
    // A native frame has no fragments: it is read alone, its own bytes only.
    const quint64 largestStored = isEncapsulated(current) ? largestStoredFrame(file, {}) : 0;
    // The frame decoded and the copy its one-frame data set keeps (or, native, the frame read and
    // its copy in the one-frame data set); its fragments joined, and copied into that data set;
    // into a compressed target, its encoded copy and the encoder's memory too.
    const quint64 samples = frameSamples(file);
    const quint64 decoding = decoderCost(current).of(samples, frameBytes);
    const quint64 encoding = isEncapsulated(target) ? frameBytes + encoderCost(target).of(samples, frameBytes) : 0;
    return 2 * frameBytes + 2 * largestStored + decoding + encoding;
}

Admitted PixelAdmission::conversion(DcmFileFormat& file, const QString& targetUid, const QString& objectName)
{
    const E_TransferSyntax current = file.getDataset()->getCurrentXfer();
    const E_TransferSyntax target = DcmXfer(targetUid.toLatin1().constData()).getXfer();
    // Native to native only reorders the stored bytes; nothing is decoded.
    const int decodedCopies = int(isEncapsulated(current)) + int(isEncapsulated(target));
    if (current == target || decodedCopies == 0 || !PixelFrames::present(file))
        return Admitted{PixelMemory::Lease(), Refusal::NoRoom};
    if (const std::optional<QString> refusal
        = FrameAnnouncement::refusalOfAll(file, PixelMemory::process().frameBytes()))
        return unfit(objectName, *refusal);
    return taken(conversionGrant(file, targetUid), objectName);
}

quint64 PixelAdmission::decodingGrant(DcmFileFormat& file, const QVector<int>& numbers)
{
    const CodecCost codec = decoderCost(file.getDataset()->getCurrentXfer());
    return codec.of(frameSamples(file), decodedFrameBytes(file)) + storedBytesRead(file, numbers)
        + joinedCodestream(file, numbers);
}

quint64 PixelAdmission::conversionGrant(DcmFileFormat& file, const QString& targetUid)
{
    const E_TransferSyntax current = file.getDataset()->getCurrentXfer();
    const E_TransferSyntax target = DcmXfer(targetUid.toLatin1().constData()).getXfer();
    const quint64 frameBytes = decodedFrameBytes(file);
    const quint64 samples = frameSamples(file);
    const int decodedCopies = int(isEncapsulated(current)) + int(isEncapsulated(target));
    // The stored pixel data is loaded whole, and kept beside the converted one.
    const QVector<quint64> stored = PixelFrames::storedFrameBytes(file);
    return decodedObjectBytes(file) * quint64(decodedCopies) + sum(stored) + joinedCodestream(file, {})
        + decoderCost(current).of(samples, frameBytes) + encoderCost(target).of(samples, frameBytes);
}

quint64 PixelAdmission::pictureBytes(quint64 rows, quint64 columns, quint64 canvasRows, quint64 canvasColumns)
{
    const quint64 canvas = canvasRows * canvasColumns;
    return rows * columns * 4 * 2 + canvas * (4 * 2 + 3) + codecFixedBytes;
}

PixelAdmission::Ran PixelAdmission::within(const PixelMemory::Lease& lease, const QString& objectName,
                                           const std::function<void()>& work)
{
    // A conversion that decodes nothing (native into native) was granted nothing: it only reorders
    // the stored bytes, which the file bounds.
    if (lease.bytes() == 0) {
        work();
        return Ran{};
    }
    const std::chrono::milliseconds bound = cpuBound(lease.bytes());
    AllocationBudget budget(
        lease.bytes(), [&lease](std::uint64_t more) { return lease.grow(more); }, lease.ceiling());
    bool tooLong = false;
    {
        CpuTimeBound time(budget, bound);
        try {
            work();
        } catch (const std::bad_alloc&) {
            // Past the grant or its time, the allocation failed as running out of memory does.
            if (!budget.exceeded() && !budget.expired())
                throw;
        }
        tooLong = time.passed();
    }
    if (tooLong) {
        logTooLong(objectName, bound);
        return Ran{Refusal::Unfit};
    }
    if (!budget.exceeded())
        return Ran{};
    logRefused(objectName, budget);
    return Ran{budget.pastCeiling() ? Refusal::Overspent : Refusal::NoRoom};
}

Admitted PixelAdmission::picture(quint64 bytes, const QString& objectName)
{
    Admitted admitted = taken(bytes, objectName);
    // Its frame was admitted already: a picture the process could never grant needs more than one
    // request may hold.
    if (!admitted && admitted.refusal == Refusal::Unfit)
        admitted.refusal = Refusal::Overspent;
    return admitted;
}

QString PixelAdmission::explanation(Refusal refusal)
{
    if (refusal == Refusal::NoRoom)
        return QStringLiteral("The server decodes as many pixels as it can hold now; try again later.\n");
    if (refusal == Refusal::Overspent)
        return QStringLiteral("Decoding or drawing the object's pixels needs more memory than this server gives one "
                              "request; the object can be read as stored (application/dicom).\n");
    return QStringLiteral("The object's pixel data does not hold the frames its attributes announce, or a frame (or "
                          "what decoding it takes) is larger than this server decodes; the object can be read as "
                          "stored (application/dicom).\n");
}
