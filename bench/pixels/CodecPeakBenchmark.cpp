// What each codec really allocates for a frame, against the grant PixelAdmission gives it: every
// allocation made while a frame is decoded (as a rendered frame, WADO-RS frames or a thumbnail do),
// while an object is converted whole into explicit VR little endian, and while it is encoded
// from native, counted by the server's allocator (AllocationBudget). Prints the peak in MiB, the
// grant and their ratio, for one request and for eight at once (each on its own thread, with the
// process's peak resident memory over its size before).
//
// Then the bombs: objects of a few kilobytes announcing the largest frame there is, as one
// request and eight at once, admitted and decoded as the server does.
//
// Then multi-frame conversions made whole (as before every conversion was made frame by frame)
// and frame by frame into a file (FrameByFrameConversion), each with its peak against its grant.
//
// Then objects compressed by the public encoders themselves (OpenJPEG's opj_compress with its
// defaults and in tiles, DCMTK's dcmcjpeg, dcmcjpls and dcmcrle), each frame decoded and converted
// frame by frame into JPEG-LS; and pictures drawn from frames at their own size and on screen-sized
// canvases, as the rendered routes draw them. Each with its peak against its grant.
//
//     codec-peak-bench [--quick | --bombs | --conversions | --real | --pictures]

#include "core/AllocationBudget.h"
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/FrameByFrameConversion.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/codec/PixelFrames.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "dicom/io/ObjectLoading.h"
#include "dicom/records/DicomObject.h"
#include "dicom/render/FrameRenderer.h"
#include "dicom/render/ImageInfoReader.h"
#include "support/Codestreams.h"
#include "support/PictureModule.h"
#include "support/RealImages.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedPointer>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Rows come before columns, so the 640 x 480 ultrasound is written 480, 640. `bits` is the
// allocated size: 16 is stored as 12 bits by nativeObject(), anything else as 8.
struct Picture {
    const char* name;
    Uint16 rows;
    Uint16 columns;
    Uint16 samples;
    Uint16 bits;
    // Flat (a blank picture, as the bombs are) or a ramp with noise (as anatomy is).
    bool blank;
};

// `eightBitsOnly` makes main() leave out the pictures of 16 bits for this codec.
struct Codec {
    const char* name;
    E_TransferSyntax syntax;
    bool eightBitsOnly;
};

// A budget with this limit counts without stopping the work, so a peak above its grant shows as a
// ratio over 1 rather than as a failure.
constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

std::unique_ptr<DcmFileFormat> nativeObject(const Picture& picture)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset& dataset = *file->getDataset();
    PictureModule::write(
        dataset, "1.2.826.0.1.3680043.2.1125.9.9.1",
        {picture.rows, picture.columns, picture.samples, picture.bits, Uint16(picture.bits == 16 ? 12 : 8)});
    const std::size_t count = std::size_t(picture.rows) * picture.columns * picture.samples;
    // Keeps the samples within the bits stored: 12 bits hold 0 to 4,095, 8 bits 0 to 255.
    const Uint32 range = picture.bits == 16 ? 4096 : 256;
    std::vector<Uint16> values(count);
    // A blank picture skips the loop and keeps the zeros the vector was made with.
    for (std::size_t i = 0; i < count && !picture.blank; ++i) {
        const std::size_t pixel = i / picture.samples;
        // Computed from the index alone, without a random generator, so that runs compress the
        // same pixels and their peaks can be compared.
        const Uint32 noise = Uint32((i * 2654435761u) >> 29);
        // The samples of one pixel share the ramp and differ by the noise. Column 10 of row 2 has
        // a ramp of 10 * 3 + 2 * 2 = 34 before the noise is added and the sum is wrapped into the
        // range.
        values[i] = Uint16((pixel % picture.columns * 3 + pixel / picture.columns * 2 + noise) % range);
    }
    if (picture.bits == 16) {
        dataset.putAndInsertUint16Array(DCM_PixelData, values.data(), unsigned(count));
    } else {
        // Narrowing loses nothing, since the range above kept these values under 256.
        std::vector<Uint8> bytes(values.begin(), values.end());
        dataset.putAndInsertUint8Array(DCM_PixelData, bytes.data(), unsigned(count));
    }
    dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    return file;
}

// The object as the server reads it from its file at `path`: the compressed representation alone.
std::unique_ptr<DcmFileFormat> storedCopy(DcmFileFormat& file, E_TransferSyntax syntax, const QString& path)
{
    // An object just encoded can still hold its native pixels beside the compressed ones. This
    // drops them from the caller's object too, not just from the file.
    file.getDataset()->removeAllButCurrentRepresentations();
    if (file.saveFile(path.toLocal8Bit().constData(), syntax).bad())
        return nullptr;
    auto copy = std::make_unique<DcmFileFormat>();
    // Its pixel data stays in the file until a decoder reads it, as the server reads objects.
    return copy->loadFile(path.toLocal8Bit().constData()).good() ? std::move(copy) : nullptr;
}

QString uidOf(E_TransferSyntax syntax)
{
    return QString::fromLatin1(DcmXfer(syntax).getXferID());
}

// The work's peak of allocated bytes on its thread.
std::uint64_t peakOf(const std::function<bool()>& work, bool& done)
{
    // Opened right before the work and read right after it, on the calling thread. Work handed to
    // other threads needs a budget of its own there, as the callers of eightAtOnce() set up. The
    // peak is returned even when the work fails; `done` tells the two apart.
    AllocationBudget budget(unbounded);
    done = work();
    return budget.peak();
}

// Goes straight to DCMTK, without admission, to see what decoding takes when nothing limits it.
// The first frame is enough: it is number 0 here, while the PixelAdmission calls name it 1.
bool decodeFrame(DcmFileFormat& file)
{
    DcmDataset& dataset = *file.getDataset();
    DcmElement* element = nullptr;
    dataset.findAndGetElement(DCM_PixelData, element);
    auto* pixels = dynamic_cast<DcmPixelData*>(element);
    Uint32 frameBytes = 0;
    // The cast of a null element is null as well, so a missing pixel data element and one of
    // another class both end here.
    if (pixels == nullptr || pixels->getUncompressedFrameSize(&dataset, frameBytes).bad())
        return false;
    // An odd size is rounded up to even, 307,201 bytes to 307,202. The buffer is allocated inside
    // the measured work, so a grant compared with this peak has to include the decoded frame
    // itself.
    QByteArray frame(int(frameBytes + (frameBytes & 1)), Qt::Uninitialized);
    Uint32 start = 0;
    OFString colour;
    return pixels->getUncompressedFrame(&dataset, 0, start, frame.data(), Uint32(frame.size()), colour).good();
}

// Reads the high-water mark of resident memory that Linux keeps for the process, in KiB; 0 when it
// cannot be read. It covers all threads, unlike AllocationBudget.
long residentPeakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Read whole before splitting, because files under /proc report a size of zero and cannot be
    // sized ahead.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Writing 5 makes Linux set the high-water mark back to the current resident size. Without it, the
// largest measurement so far would hide every smaller one after it. Right after a reset,
// residentPeakKiB() therefore gives the present size.
void resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double mib(std::uint64_t bytes)
{
    return double(bytes) / (1 << 20);
}

// The columns follow the header main() prints, so the two change together. A grant of zero prints
// a ratio of 0.00 instead of dividing by it, and an `eightKiB` of 0 in the encoding rows means
// that eight at once was not run.
void printRow(const Picture& picture, const Codec& codec, const char* work, std::uint64_t peak, std::uint64_t grant,
              bool done, long eightKiB)
{
    std::printf("| %s | %s | %s | %.1f | %.1f | %.2f | %s | %.0f |\n", picture.name, codec.name, work, mib(peak),
                mib(grant), grant == 0 ? 0.0 : double(peak) / double(grant), done ? "done" : "refused",
                double(eightKiB) / 1024);
}

// Runs `work` on eight threads at once, each on its own copy; the process's resident peak over
// its size before, in KiB.
long eightAtOnce(const std::function<std::unique_ptr<DcmFileFormat>()>& copy,
                 const std::function<bool(DcmFileFormat&)>& work)
{
    std::vector<std::unique_ptr<DcmFileFormat>> copies;
    // The copies are made before the reset, so their own memory belongs to the size before and not
    // to the result.
    for (int i = 0; i < 8; ++i)
        copies.push_back(copy());
    resetResidentPeak();
    const long before = residentPeakKiB();
    std::vector<std::thread> threads;
    // `one` refers to the element in the vector, not to a loop copy, so each thread keeps a valid
    // object as long as the vector is left alone until the joins. The result of the work is
    // dropped; callers take `done` from their single run.
    for (auto& one : copies)
        threads.emplace_back([&work, &one] { work(*one); });
    for (std::thread& thread : threads)
        thread.join();
    // Clamped because the two readings may differ by a little in either direction when the work
    // takes almost nothing.
    return std::max(0L, residentPeakKiB() - before);
}

void measureStored(const Picture& picture, const Codec& codec, DcmFileFormat& stored);

// Encodes the picture, writes the result to a file and hands the object loaded from it to
// measureStored(). An encoder that fails still gets its row, marked refused, but no decoding rows.
void measure(const Picture& picture, const Codec& codec)
{
    std::unique_ptr<DcmFileFormat> native = nativeObject(picture);
    bool done = false;
    // A copy is encoded so that `native` keeps its uncompressed pixels, from which the grant is
    // worked out below.
    std::unique_ptr<DcmFileFormat> encoding = std::make_unique<DcmFileFormat>(*native);
    const std::uint64_t encodePeak
        = peakOf([&] { return TransferSyntaxConversion::convert(*encoding->getDataset(), codec.syntax).good(); }, done);
    const std::uint64_t encodeGrant = PixelAdmission::conversionGrant(*native, uidOf(codec.syntax));
    printRow(picture, codec, "encoded from native", encodePeak, encodeGrant, done, 0);
    // The process id keeps two runs of the program from writing to the same file.
    const QString path = QStringLiteral("/tmp/codec-peak-%1.dcm").arg(QCoreApplication::applicationPid());
    const std::unique_ptr<DcmFileFormat> stored = done ? storedCopy(*encoding, codec.syntax, path) : nullptr;
    if (stored)
        measureStored(picture, codec, *stored);
    // Removed only after measureStored() has returned, since the stored object reads its pixels
    // from this file when a decoder asks for them.
    QFile::remove(path);
}

// Decodes a frame and converts the whole object read from its file, once and eight at once.
void measureStored(const Picture& picture, const Codec& codec, DcmFileFormat& stored)
{
    bool done = false;
    // Every measurement starts from a fresh copy, so pixels that one run loaded or decoded cannot
    // make the next one look cheaper.
    const auto copy = [&stored] { return std::make_unique<DcmFileFormat>(stored); };

    std::unique_ptr<DcmFileFormat> one = copy();
    const std::uint64_t framePeak = peakOf([&] { return decodeFrame(*one); }, done);
    // Each thread opens its own budget, as the count is kept per thread; the peak wanted here is
    // the process's, so the budget is not read.
    const long frameEight = eightAtOnce(copy, [](DcmFileFormat& file) {
        AllocationBudget budget(unbounded);
        return decodeFrame(file);
    });
    // Two parts, because decodeFrame() allocates both the buffer for the frame and whatever the
    // decoder needs on the way.
    printRow(picture, codec, "frame decoded", framePeak,
             PixelAdmission::decodedFrameBytes(stored) + PixelAdmission::decodingGrant(stored, {1}), done, frameEight);

    one = copy();
    const std::uint64_t wholePeak = peakOf(
        [&] { return TransferSyntaxConversion::convert(*one->getDataset(), EXS_LittleEndianExplicit).good(); }, done);
    const long wholeEight = eightAtOnce(copy, [](DcmFileFormat& file) {
        AllocationBudget budget(unbounded);
        return TransferSyntaxConversion::convert(*file.getDataset(), EXS_LittleEndianExplicit).good();
    });
    printRow(picture, codec, "converted whole to explicit VR LE", wholePeak,
             PixelAdmission::conversionGrant(stored, uidOf(EXS_LittleEndianExplicit)), done, wholeEight);
}

// Objects of a few kilobytes whose codestreams agree with the frame they announce, 16,384 x 16,384 x
// 8 bits (the bound of a decoded frame), or name another picture; and a native frame of that size.
struct Bomb {
    const char* name;
    E_TransferSyntax syntax;
    Uint16 size;
    Uint16 frames;
    // Its one fragment; a native frame of the size when empty.
    QByteArray fragment;
};

// Starts from a blank native object with the announced attributes, then puts a pixel sequence of
// one fragment in place of its pixels. The native pixels exist for a moment even for the small
// objects, which is why this is done outside the measurements.
std::unique_ptr<DcmFileFormat> bombObject(const Bomb& bomb)
{
    const Picture picture{bomb.name, bomb.size, bomb.size, 1, 8, true};
    std::unique_ptr<DcmFileFormat> file = nativeObject(picture);
    if (bomb.fragment.isEmpty())
        return file;
    DcmDataset& dataset = *file->getDataset();
    dataset.putAndInsertString(DCM_NumberOfFrames, QByteArray::number(bomb.frames).constData());
    auto sequence = std::make_unique<DcmPixelSequence>(DCM_PixelSequenceTag);
    // The first item of a pixel sequence is the basic offset table; left empty, it gives no
    // offsets, and the fragment follows as the second item.
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    auto item = std::make_unique<DcmPixelItem>(DCM_PixelItemTag);
    QByteArray even = bomb.fragment;
    // Items must have an even length, so an odd codestream gets one zero byte.
    if (even.size() % 2 != 0)
        even += '\0';
    item->putUint8Array(reinterpret_cast<const Uint8*>(even.constData()), Uint32(even.size()));
    // The sequence takes ownership from here, hence release(); the same holds for the sequence and
    // the pixel data below.
    sequence->insert(item.release());
    auto pixels = std::make_unique<DcmPixelData>(DCM_PixelData);
    pixels->putOriginalRepresentation(bomb.syntax, nullptr, sequence.release());
    // `true` replaces the native pixel data already in the dataset, which would otherwise make the
    // insertion fail.
    dataset.insert(pixels.release(), true);
    // Makes the dataset take its transfer syntax from the new pixel data, as it was built in a
    // native one.
    dataset.updateOriginalXfer();
    return file;
}

const char* outcomeOf(const PixelAdmission::Admitted& admitted, bool within)
{
    if (!admitted)
        return admitted.refusal == PixelAdmission::Refusal::NoRoom ? "no room (503)" : "refused (unfit or never)";
    // measureBomb() counts successes by comparing with the word "decoded", so changing it here
    // means changing it there.
    return within ? "decoded" : "stopped at its grant";
}

// A frame decoded as WADO-RS frames does, or the object converted to JPEG-LS when native: admitted,
// then within its grant; the real peak and the grant in bytes, and the outcome.
struct BombRun {
    std::uint64_t peak = 0;
    std::uint64_t grant = 0;
    const char* outcome = "";
};

BombRun runBomb(DcmFileFormat& file, bool native)
{
    BombRun run;
    // Wraps the admission as well as the work, so memory spent on deciding counts towards the real
    // peak. It has no limit of its own; the grant is enforced by within() further down.
    AllocationBudget real(unbounded);
    // `admitted` holds the lease until the function returns, so runs on eight threads compete for
    // the same room and some may be told there is none.
    PixelAdmission::Admitted admitted = native
        ? PixelAdmission::conversion(file, uidOf(EXS_JPEGLSLossless), QStringLiteral("bomb"))
        : PixelAdmission::frames(file, {1}, PixelAdmission::decodedFrameBytes(file), QStringLiteral("bomb"));
    bool within = false;
    // An object refused here is never decoded: its grant stays 0, and its peak is what the
    // admission itself took.
    if (admitted) {
        run.grant = admitted.lease->bytes();
        within = bool(PixelAdmission::within(*admitted.lease, QStringLiteral("bomb"), [&] {
            QString error;
            if (native)
                TransferSyntaxConversion::convert(*file.getDataset(), EXS_JPEGLSLossless);
            else
                PixelFrames::decodedFrame(file, 1, error);
        }));
    }
    run.peak = real.peak();
    run.outcome = outcomeOf(admitted, within);
    return run;
}

void measureBomb(const Bomb& bomb)
{
    const QString path = QStringLiteral("/tmp/codec-bomb-%1.dcm").arg(QCoreApplication::applicationPid());
    const std::unique_ptr<DcmFileFormat> made = bombObject(bomb);
    // An empty fragment marks the native object, whose `syntax` field is then left aside.
    const E_TransferSyntax syntax = bomb.fragment.isEmpty() ? EXS_LittleEndianExplicit : bomb.syntax;
    auto stored = std::make_unique<DcmFileFormat>();
    if (made->saveFile(path.toLocal8Bit().constData(), syntax).bad()
        || stored->loadFile(path.toLocal8Bit().constData()).bad())
        return;
    const bool native = bomb.fragment.isEmpty();
    const std::uint64_t picture = PixelAdmission::pictureBytes(bomb.size, bomb.size);
    // Asked for but never drawn: it shows whether a rendered frame would be let in when the
    // picture's bytes come on top of those of the decoded frame.
    const PixelAdmission::Admitted rendered = PixelAdmission::frames(
        *stored, {1}, PixelAdmission::decodedFrameBytes(*stored), QStringLiteral("bomb"), picture);
    // The temporary copy lives until the end of this statement, so it outlasts the call that uses
    // it.
    const BombRun one = runBomb(*std::make_unique<DcmFileFormat>(*stored), native);
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<DcmFileFormat>> copies;
    for (int i = 0; i < 8; ++i)
        copies.push_back(std::make_unique<DcmFileFormat>(*stored));
    resetResidentPeak();
    const long before = residentPeakKiB();
    // Sized before the threads start: each writes its own slot, and the vector never moves, so no
    // lock is needed. The slots are read after the joins.
    std::vector<BombRun> runs(copies.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < copies.size(); ++i)
        threads.emplace_back([&runs, &copies, i, native] { runs[i] = runBomb(*copies[i], native); });
    for (std::thread& thread : threads)
        thread.join();
    const double eightPeak = double(residentPeakKiB() - before) / 1024;
    int decoded = 0;
    std::uint64_t mostPeak = 0;
    for (const BombRun& run : runs) {
        decoded += std::strcmp(run.outcome, "decoded") == 0 ? 1 : 0;
        mostPeak = std::max(mostPeak, run.peak);
    }
    std::printf(
        "| %s | %s | %.1f | %.1f | %s | %d of 8 done in %.0f s, the largest peak %.1f MiB, process +%.0f MiB |\n",
        bomb.name, one.outcome, mib(one.peak), mib(one.grant), rendered ? "admitted" : "refused at once", decoded,
        double(timer.elapsed()) / 1000, mib(mostPeak), eightPeak);
    QFile::remove(path);
}

void bombs()
{
    // Each entry gives the side of the square, the number of frames and the fragment. The empty
    // fragment of the last one selects the native path in bombObject() and measureBomb(). The
    // 16384ull keeps the pixel count in 64 bits.
    const std::vector<Bomb> list{
        {"JPEG 2000, 16,384 x 16,384 x 8 bits agreeing with its attributes, blank", EXS_JPEG2000LosslessOnly, 16384, 1,
         Codestreams::jpeg2000(16384, 16384, 16384, 5, true)},
        {"RLE, 16,384 x 16,384 x 8 bits, blank", EXS_RLELossless, 16384, 1, Codestreams::rle(1, 16384ull * 16384)},
        {"JPEG, 2 frames of 16 x 16 in one fragment naming 34,000 x 34,000 (progressive)", EXS_JPEGProcess2_4, 16, 2,
         Codestreams::jpegHeader(0xC2, 34000, 34000)},
        {"native 16,384 x 16,384 x 8 bits converted whole into JPEG-LS", EXS_LittleEndianExplicit, 16384, 1,
         QByteArray()},
    };
    std::printf("\n| object | frame decoded (WADO-RS frames; native: converted into JPEG-LS) | real peak MiB | grant "
                "MiB | rendered frame | eight at once |\n|---|---|---|---|---|---|\n");
    for (const Bomb& bomb : list)
        measureBomb(bomb);
}

// A CT series of `frames` frames of 512 x 512 x 16 bits (12 stored), a ramp with noise.
std::unique_ptr<DcmFileFormat> multiFrameObject(int frames)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset& dataset = *file->getDataset();
    const Uint16 size = 512;
    PictureModule::write(dataset, "1.2.826.0.1.3680043.2.1125.9.9.2", {size, size, 1, 16, 12, frames});
    const std::size_t frameSamples = std::size_t(size) * size;
    std::vector<Uint16> values(frameSamples * std::size_t(frames));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::size_t pixel = i % frameSamples;
        const Uint32 noise = Uint32((i * 2654435761u) >> 29);
        // The frame number is added to the ramp, so that neighbouring frames are not copies of
        // each other: the same pixel is one higher in the next frame, apart from the noise and the
        // wrap at 4,096.
        values[i] = Uint16((pixel % size * 3 + pixel / size * 2 + i / frameSamples + noise) % 4096);
    }
    dataset.putAndInsertUint16Array(DCM_PixelData, values.data(), unsigned(values.size()));
    dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    return file;
}

// `stored` is the syntax the test file is written in, `target` the one both ways of converting aim
// at.
struct Conversion {
    const char* name;
    E_TransferSyntax stored;
    E_TransferSyntax target;
};

// The object read from its file at `path`, converted whole and written to `out`, or frame by frame
// into it: the peak, and the grant the server gives that work.
struct ConversionRun {
    std::uint64_t peak = 0;
    std::uint64_t grant = 0;
    bool done = false;
};

// The bytes granted, given back at once.
std::uint64_t grantOf(const PixelAdmission::Admitted& admitted)
{
    return admitted ? admitted.lease->bytes() : 0;
}

ConversionRun convertedWhole(const QString& path, E_TransferSyntax target, const QString& out)
{
    ConversionRun run;
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return run;
    // Asked for before the conversion, which changes the dataset the grant is computed from.
    run.grant = grantOf(PixelAdmission::conversion(file, uidOf(target), QStringLiteral("conversion")));
    // Written as a WADO-RS retrieval writes its answer's file.
    const auto device = QSharedPointer<QFile>::create(out);
    if (!device->open(QIODevice::WriteOnly))
        return run;
    run.peak = peakOf(
        [&] {
            // Conversion and writing are measured as one piece of work, since the converted object
            // is still held while it is written. A failed conversion writes nothing.
            return TransferSyntaxConversion::convert(*file.getDataset(), target).good()
                && ObjectTranscoding::write(file, uidOf(target), device);
        },
        run.done);
    return run;
}

ConversionRun convertedFrameByFrame(const QString& path, E_TransferSyntax target, const QString& out)
{
    ConversionRun run;
    DcmFileFormat file;
    // An object this way of converting does not apply to gives an empty run, printed as failed
    // with zeros.
    if (file.loadFile(path.toLocal8Bit().constData()).bad() || !FrameByFrameConversion::applies(file, uidOf(target)))
        return run;
    run.grant = grantOf(PixelAdmission::frameByFrame(file, uidOf(target), QStringLiteral("conversion")));
    QFile device(out);
    if (!device.open(QIODevice::WriteOnly))
        return run;
    // Reads, converts and writes inside the one measured call, against the smaller unit of work
    // that frameByFrame() was asked about.
    run.peak = peakOf([&] { return FrameByFrameConversion::write(file, uidOf(target), device); }, run.done);
    return run;
}

void printConversion(const Conversion& conversion, int frames, const char* how, const ConversionRun& run,
                     qint64 milliseconds)
{
    std::printf("| %d frames, %s | %s | %.1f | %.1f | %s in %.1f s |\n", frames, conversion.name, how, mib(run.peak),
                mib(run.grant), run.done ? "done" : "failed", double(milliseconds) / 1000);
}

void conversions()
{
    // A frame takes 512 * 512 * 2 = 524,288 bytes, so 200 of them come to 100 MiB of native
    // pixels: enough for holding the whole object to stand out from holding one frame.
    const int frames = 200;
    const std::vector<Conversion> list{
        {"RLE into JPEG-LS lossless", EXS_RLELossless, EXS_JPEGLSLossless},
        {"native into JPEG-LS near lossless", EXS_LittleEndianExplicit, EXS_JPEGLSLossy},
        {"native into explicit VR big endian", EXS_LittleEndianExplicit, EXS_BigEndianExplicit},
    };
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString path = QStringLiteral("/tmp/codec-conversion-%1.dcm").arg(pid);
    const QString out = QStringLiteral("/tmp/codec-converted-%1.dcm").arg(pid);
    std::printf("\n| object (CT 512 x 512 x 16 bits) | conversion | peak MiB | grant MiB | outcome |\n"
                "|---|---|---|---|---|\n");
    for (const Conversion& conversion : list) {
        std::unique_ptr<DcmFileFormat> made = multiFrameObject(frames);
        // The object storedCopy() returns is dropped at once; what counts is the file it leaves at
        // `path`, which both runs load for themselves.
        if (TransferSyntaxConversion::convert(*made->getDataset(), conversion.stored).bad()
            || !storedCopy(*made, conversion.stored, path))
            continue;
        // Frees the pixels built for the test before the runs, which start from the file.
        made.reset();
        QElapsedTimer timer;
        timer.start();
        const ConversionRun whole = convertedWhole(path, conversion.target, out);
        // restart() returns the time of the whole conversion and begins that of the next. Both
        // times include loading the file and asking for the grant.
        printConversion(conversion, frames, "whole", whole, timer.restart());
        const ConversionRun byFrame = convertedFrameByFrame(path, conversion.target, out);
        printConversion(conversion, frames, "frame by frame", byFrame, timer.elapsed());
    }
    QFile::remove(path);
    QFile::remove(out);
}

// An object as a modality's encoder made it: `make` writes it from the native file at `in` to `out`.
struct RealObject {
    const char* name;
    Picture picture;
    const char* encoder;
    std::function<bool(DcmFileFormat& native, const QString& in, const QString& out)> make;
};

// Returns the function that will encode, with the settings copied into it. The table in
// realObjects() passes 0 for `tile` and `ratio` where the encoder's defaults are meant; `lossless`
// just chooses the transfer syntax the object is labelled with.
std::function<bool(DcmFileFormat&, const QString&, const QString&)> byOpenJpeg(int tile, int ratio, bool lossless)
{
    return [tile, ratio, lossless](DcmFileFormat& native, const QString& in, const QString& out) {
        const QByteArray codestream
            = RealImages::openJpeg(*native.getDataset(), tile, ratio, QFileInfo(in).absolutePath());
        if (codestream.isEmpty())
            return false;
        DcmFileFormat copy(native);
        // Cut as modalities send large frames: in fragments, which the decoder joins.
        const E_TransferSyntax syntax = lossless ? EXS_JPEG2000LosslessOnly : EXS_JPEG2000;
        RealImages::encapsulate(*copy.getDataset(), codestream, syntax, 4);
        return copy.saveFile(out.toLocal8Bit().constData(), syntax).good();
    };
}

std::function<bool(DcmFileFormat&, const QString&, const QString&)> byDcmtk(const char* tool, QStringList options)
{
    // `options` is copied because the function outlives this call. `tool` is copied as a pointer
    // alone, so it has to be a string that lasts, such as the literals in the table.
    return [tool, options](DcmFileFormat& native, const QString& in, const QString& out) {
        return native.saveFile(in.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good()
            && RealImages::dcmtkEncoded(QString::fromLatin1(tool), options, in, out);
    };
}

// Has the parameters of RealObject::make so that it can stand in the same table; nothing is
// encoded, and `in` is not written.
bool storedNative(DcmFileFormat& native, const QString&, const QString& out)
{
    return native.saveFile(out.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good();
}

std::unique_ptr<DcmFileFormat> nativeOf(const Picture& picture, Uint16 bitsStored)
{
    std::unique_ptr<DcmFileFormat> file = nativeObject(picture);
    DcmDataset& dataset = *file->getDataset();
    // Replaces the bits stored that nativeObject() chose from the allocated size. The high bit has
    // to follow: 12 stored bits end at bit 11.
    dataset.putAndInsertUint16(DCM_BitsStored, bitsStored);
    dataset.putAndInsertUint16(DCM_HighBit, Uint16(bitsStored - 1));
    if (picture.bits == 16 && bitsStored == 16) {
        // Spread over the whole 16 bits.
        Uint16* values = nullptr;
        // Points into the dataset's own array, so the loop below changes the pixels in place
        // without a second copy of a large picture.
        dataset.findAndGetUint16Array(DCM_PixelData, const_cast<const Uint16*&>(values));
        const unsigned long count = (unsigned long)(picture.rows) * picture.columns * picture.samples;
        // Moves the 12-bit value up by four bits and fills the low ones from the index: the
        // largest, 4,095, becomes at most 4,095 * 16 + 15 = 65,535, so nothing overflows.
        for (unsigned long i = 0; values != nullptr && i < count; ++i)
            values[i] = Uint16(values[i] * 16 + (i & 15));
    }
    return file;
}

// Makes one object with its encoder, loads it back and prints one row with two measurements: a
// frame decoded, and the object converted frame by frame. An encoder that fails gets a row saying
// so, and the other objects go on.
void measureReal(const RealObject& real, Uint16 bitsStored, const QString& folder)
{
    std::unique_ptr<DcmFileFormat> native = nativeOf(real.picture, bitsStored);
    // Codestreams as large as anatomy's.
    if (real.picture.bits == 16)
        RealImages::roughen(*native->getDataset(), 10);
    const QString in = QDir(folder).filePath(QStringLiteral("native.dcm"));
    const QString out = QDir(folder).filePath(QStringLiteral("real.dcm"));
    if (!real.make(*native, in, out)) {
        std::printf("| %s | %s | not made |\n", real.name, real.encoder);
        return;
    }
    // The encoded file is all that is needed from here on, so the native pixels are freed first.
    native.reset();
    DcmFileFormat stored;
    if (stored.loadFile(out.toLocal8Bit().constData()).bad())
        return;
    const quint64 storedBytes = PixelFrames::storedFrameBytes(stored).value(0);
    bool decoded = false;
    std::unique_ptr<DcmFileFormat> one = std::make_unique<DcmFileFormat>(stored);
    const std::uint64_t framePeak = peakOf([&] { return decodeFrame(*one); }, decoded);
    const quint64 frameGrant = PixelAdmission::decodedFrameBytes(stored) + PixelAdmission::decodingGrant(stored, {1});
    // A new copy, so that the conversion does not profit from what the decoding left in the old
    // one.
    one = std::make_unique<DcmFileFormat>(stored);
    const E_TransferSyntax current = stored.getDataset()->getCurrentXfer();
    // An object already in JPEG-LS goes to RLE instead, because converting it to its own syntax
    // would measure nothing.
    const QString target
        = uidOf(current == EXS_JPEGLSLossless || current == EXS_JPEGLSLossy ? EXS_RLELossless : EXS_JPEGLSLossless);
    const quint64 convertGrant = grantOf(PixelAdmission::frameByFrame(*one, target, QStringLiteral("real")));
    QFile device(QDir(folder).filePath(QStringLiteral("converted.dcm")));
    bool converted = false;
    // If the file cannot be opened or the conversion does not apply, `converted` stays false and
    // the row reads failed with a peak of 0.
    const std::uint64_t convertPeak = device.open(QIODevice::WriteOnly) && FrameByFrameConversion::applies(*one, target)
        ? peakOf([&] { return FrameByFrameConversion::write(*one, target, device); }, converted)
        : 0;
    std::printf("| %s | %s | %.1f | %.1f / %.1f (%.2f) | %s | %.1f / %.1f (%.2f) | %s |\n", real.name, real.encoder,
                mib(storedBytes), mib(framePeak), mib(frameGrant), double(framePeak) / double(frameGrant),
                decoded ? "done" : "failed", mib(convertPeak), mib(convertGrant),
                convertGrant == 0 ? 0.0 : double(convertPeak) / double(convertGrant), converted ? "done" : "failed");
    QFile::remove(in);
    QFile::remove(out);
    device.remove();
}

void realObjects()
{
    const Picture ct{"CT 512 x 512 x 16 bits (12 stored)", 512, 512, 1, 16, false};
    const Picture mammogram{"mammogram 5,120 x 4,096 x 16 bits (12 stored)", 5120, 4096, 1, 16, false};
    const Picture mammogram16{"mammogram 5,120 x 4,096 x 16 bits (16 stored)", 5120, 4096, 1, 16, false};
    const Picture grey8{"grey 4,096 x 4,096 x 8 bits", 4096, 4096, 1, 8, false};
    const Picture rgb{"RGB 2,048 x 1,536 x 8 bits", 1536, 2048, 3, 8, false};
    const Picture ultrasound{"ultrasound 640 x 480 RGB", 480, 640, 3, 8, false};
    const Picture boundFrame{"blank 16,384 x 16,384 x 8 bits", 16384, 16384, 1, 8, true};
    // The number after each object is its bits stored, handed to nativeOf(). The names are left
    // empty because the loop below takes them from the picture.
    const std::vector<std::pair<RealObject, Uint16>> list{
        {{"", mammogram, "opj_compress defaults (1 tile, 6 resolutions), lossless", byOpenJpeg(0, 0, true)}, 12},
        {{"", mammogram, "opj_compress tiles of 1,024, lossless", byOpenJpeg(1024, 0, true)}, 12},
        {{"", mammogram, "opj_compress tiles of 512, lossless", byOpenJpeg(512, 0, true)}, 12},
        {{"", mammogram, "opj_compress defaults, lossy 20:1", byOpenJpeg(0, 20, false)}, 12},
        {{"", mammogram16, "opj_compress defaults, lossless", byOpenJpeg(0, 0, true)}, 16},
        {{"", mammogram16, "opj_compress tiles of 512, lossless", byOpenJpeg(512, 0, true)}, 16},
        {{"", grey8, "opj_compress defaults, lossless", byOpenJpeg(0, 0, true)}, 8},
        {{"", grey8, "opj_compress tiles of 512, lossless", byOpenJpeg(512, 0, true)}, 8},
        {{"", rgb, "opj_compress defaults, lossless", byOpenJpeg(0, 0, true)}, 8},
        {{"", rgb, "opj_compress tiles of 512, lossy 20:1", byOpenJpeg(512, 20, false)}, 8},
        {{"", ct, "opj_compress defaults, lossless", byOpenJpeg(0, 0, true)}, 12},
        {{"", ct, "dcmcjpeg lossless (+el)", byDcmtk("dcmcjpeg", {QStringLiteral("+el")})}, 12},
        {{"", ct, "dcmcjpeg extended lossy (+ee)", byDcmtk("dcmcjpeg", {QStringLiteral("+ee")})}, 12},
        {{"", ct, "dcmcjpls lossless", byDcmtk("dcmcjpls", {})}, 12},
        {{"", ct, "dcmcjpls near lossless (+en)", byDcmtk("dcmcjpls", {QStringLiteral("+en")})}, 12},
        {{"", ct, "dcmcrle", byDcmtk("dcmcrle", {})}, 12},
        {{"", mammogram, "dcmcjpeg lossless (+el)", byDcmtk("dcmcjpeg", {QStringLiteral("+el")})}, 12},
        {{"", mammogram, "dcmcjpls lossless", byDcmtk("dcmcjpls", {})}, 12},
        {{"", mammogram, "dcmcrle", byDcmtk("dcmcrle", {})}, 12},
        {{"", ultrasound, "dcmcjpeg baseline (+eb)", byDcmtk("dcmcjpeg", {QStringLiteral("+eb")})}, 8},
        {{"", ultrasound, "dcmcjpls lossless", byDcmtk("dcmcjpls", {})}, 8},
        {{"", ultrasound, "dcmcrle", byDcmtk("dcmcrle", {})}, 8},
        {{"", boundFrame, "native (the bound of a decoded frame)", &storedNative}, 8},
    };
    QTemporaryDir folder;
    std::printf("\n| picture | encoder | stored MiB | frame decoded: peak / grant MiB (ratio) | outcome | converted "
                "frame by frame into JPEG-LS (JPEG-LS into RLE): peak / grant MiB (ratio) | outcome "
                "|\n|---|---|---|---|---|---|---|\n");
    for (const auto& row : list) {
        // Copied because the list is constant and the name still has to be filled in.
        RealObject real = row.first;
        real.name = real.picture.name;
        measureReal(real, row.second, folder.path());
        // Shows each row as soon as it is ready, even when the output goes to a file, as some of
        // these objects take long to encode.
        std::fflush(stdout);
    }
}

// A picture of the frame drawn as the rendered routes draw it; its peak against its grant.
void measurePicture(const DicomObject& object, const char* name, const QSize& canvas, const char* format)
{
    RenderRequest request;
    request.size = canvas;
    request.format = format;
    bool drawn = false;
    const std::uint64_t peak = peakOf(
        [&] { return FrameRenderer::renderFrame(object, 0, request).outcome == RenderedImage::Outcome::Rendered; },
        drawn);
    // Compared with the drawing alone: the grant covers the picture on its canvas, which is
    // computed from the image's attributes and the request without drawing anything.
    const quint64 grant = FrameRenderer::pictureBytes(object.imageInfo, request);
    const QString size = canvas.isEmpty() ? QStringLiteral("its own size")
                                          : QStringLiteral("%1 x %2").arg(canvas.width()).arg(canvas.height());
    std::printf("| %s | %s | %s | %.1f / %.1f (%.2f) | %s |\n", name, size.toLatin1().constData(), format, mib(peak),
                mib(grant), double(peak) / double(grant), drawn ? "drawn" : "refused");
}

void drawnPictures()
{
    const std::vector<Picture> list{
        {"CT 512 x 512 x 16 bits", 512, 512, 1, 16, false},
        {"colour ultrasound 640 x 480 RGB", 480, 640, 3, 8, false},
        {"mammogram 5,120 x 4,096 x 16 bits", 5120, 4096, 1, 16, false},
    };
    // The empty size stands for the frame's own. With two formats, each frame gives eight rows.
    const std::vector<QSize> canvases{QSize(), QSize(2560, 1440), QSize(3840, 2160), QSize(4096, 4096)};
    std::printf("\n| frame | canvas | format | peak / grant MiB (ratio) | outcome |\n|---|---|---|---|---|\n");
    for (const Picture& picture : list) {
        std::unique_ptr<DcmFileFormat> file = nativeObject(picture);
        DicomObject object(nullptr);
        DcmDataset& dataset = *file->getDataset();
        dataset.putAndInsertString(DCM_Modality, "OT");
        // A picture whose attributes or frames cannot be read is passed over without a row.
        if (!ImageInfoReader::read(dataset, object.imageInfo, std::nullopt, {})
            || !ObjectLoading::loadFrames(dataset, object.imageInfo, object.frames, false))
            continue;
        object.imageInfoLoaded = true;
        object.sopInstanceUid = QStringLiteral("picture");
        for (const QSize& canvas : canvases) {
            for (const char* format : {"jpeg", "png"})
                measurePicture(object, picture.name, canvas, format);
        }
    }
}

}  // namespace

// Just the first argument is looked at, and an unknown one runs everything, like none at all. The
// codecs have to be registered before any object is made, since the measurements convert and
// decode through them.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const bool bombsOnly = argc > 1 && std::strcmp(argv[1], "--bombs") == 0;
    const bool conversionsOnly = argc > 1 && std::strcmp(argv[1], "--conversions") == 0;
    const bool realOnly = argc > 1 && std::strcmp(argv[1], "--real") == 0;
    const bool picturesOnly = argc > 1 && std::strcmp(argv[1], "--pictures") == 0;
    if (!DicomCodecs::registerCodecs())
        return 1;
    // Without a counting allocator the peaks would mean nothing, so it stops before printing a
    // table.
    if (!AllocationBudget::enforced()) {
        std::fprintf(stderr, "this build's allocator counts nothing (sanitizer build)\n");
        return 1;
    }
    // The quick run keeps one small picture, enough to pass through the codecs that take 16 bits.
    const std::vector<Picture> pictures = quick
        ? std::vector<Picture>{{"CT 512 x 512 x 16 bits", 512, 512, 1, 16, false}}
        : std::vector<Picture>{
            {"CT 512 x 512 x 16 bits", 512, 512, 1, 16, false},
            {"mammogram 5,120 x 4,096 x 16 bits", 5120, 4096, 1, 16, false},
            {"colour ultrasound 640 x 480 RGB", 480, 640, 3, 8, false},
            {"blank 8,192 x 8,192 x 8 bits", 8192, 8192, 1, 8, true},
        };
    const std::vector<Codec> codecs{
        {"RLE", EXS_RLELossless, false},
        {"JPEG baseline", EXS_JPEGProcess1, true},
        {"JPEG lossless SV1", EXS_JPEGProcess14SV1, false},
        {"JPEG-LS lossless", EXS_JPEGLSLossless, false},
        {"JPEG 2000 lossless", EXS_JPEG2000LosslessOnly, false},
        {"JPEG 2000", EXS_JPEG2000, false},
    };
    // These two options print their own table alone, so they leave before the header of the first
    // one.
    if (realOnly || picturesOnly) {
        if (realOnly)
            realObjects();
        else
            drawnPictures();
        DicomCodecs::unregisterCodecs();
        return 0;
    }
    if (!conversionsOnly)
        std::printf("| picture | codec | work | peak MiB | grant MiB | peak / grant | outcome | eight at once: "
                    "process peak MiB |\n|---|---|---|---|---|---|---|---|\n");
    // The two other single options get an empty list here, which skips the codec table's rows and
    // goes on to their own part below.
    for (const Picture& picture : bombsOnly || conversionsOnly ? std::vector<Picture>() : pictures) {
        for (const Codec& codec : codecs) {
            // JPEG baseline is thus measured with the ultrasound and the blank picture, and not
            // with the CT or the mammogram.
            if (!codec.eightBitsOnly || picture.bits == 8)
                measure(picture, codec);
        }
    }
    if (!quick && !conversionsOnly)
        bombs();
    if (!quick && !bombsOnly)
        conversions();
    // Reached by the full run alone; --real and --pictures have already returned above.
    if (!quick && !bombsOnly && !conversionsOnly) {
        realObjects();
        drawnPictures();
    }
    DicomCodecs::unregisterCodecs();
    return 0;
}
