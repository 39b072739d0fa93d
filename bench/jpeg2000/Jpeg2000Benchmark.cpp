// Encodes and decodes the same frames with the server's JPEG 2000 codec and with OpenJPEG's own
// command-line tools, and prints frames and megabytes per second side by side.

#include "dicom/codec/DicomCodecs.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A square test image: size is its side in pixels, samples is 1 for grey or 3 for RGB, bits is 8
// or 16 per sample. runs is how often each timed step is repeated.
struct Frame {
    const char* name;
    Uint16 size;
    Uint16 samples;
    Uint16 bits;
    int runs;
};

// Smooth anatomy-like ramps with a little noise, as a CT slice or a photograph would have.
std::vector<Uint16> samplesOf(const Frame& frame)
{
    const size_t count = size_t(frame.size) * frame.size * frame.samples;
    std::vector<Uint16> values(count);
    // 16-bit frames use only the values 0 to 4095, while 8-bit ones fill 0 to 255 and so fit a
    // byte later.
    const Uint32 range = frame.bits == 16 ? 4096 : 256;
    for (size_t i = 0; i < count; ++i) {
        // Samples are interleaved by pixel: in an RGB frame, i = 7 is pixel 2, sample 1, and that
        // sample's ramp is raised by 40.
        const size_t pixel = i / frame.samples;
        const size_t x = pixel % frame.size;
        const size_t y = pixel / frame.size;
        const Uint32 noise = Uint32((i * 2654435761u) >> 29);
        values[i] = Uint16((x * 3 + y * 2 + (i % frame.samples) * 40 + noise) % range);
    }
    return values;
}

std::unique_ptr<DcmDataset> datasetOf(const Frame& frame, const std::vector<Uint16>& values)
{
    auto dataset = std::make_unique<DcmDataset>();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.8.1");
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, frame.samples);
    dataset->putAndInsertString(DCM_PhotometricInterpretation, frame.samples == 3 ? "RGB" : "MONOCHROME2");
    // 0 means colour by pixel, the order samplesOf writes. The attribute applies only to images of
    // several samples.
    if (frame.samples == 3)
        dataset->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    dataset->putAndInsertUint16(DCM_Rows, frame.size);
    dataset->putAndInsertUint16(DCM_Columns, frame.size);
    dataset->putAndInsertUint16(DCM_BitsAllocated, frame.bits);
    dataset->putAndInsertUint16(DCM_BitsStored, frame.bits);
    dataset->putAndInsertUint16(DCM_HighBit, frame.bits - 1);
    dataset->putAndInsertUint16(DCM_PixelRepresentation, 0);
    if (frame.bits == 16) {
        dataset->putAndInsertUint16Array(DCM_PixelData, values.data(), unsigned(values.size()));
    } else {
        // 8-bit pixel data takes one byte per sample, so the words are narrowed first. The data
        // set copies the array, so this vector may end with the block.
        std::vector<Uint8> bytes(values.begin(), values.end());
        dataset->putAndInsertUint8Array(DCM_PixelData, bytes.data(), unsigned(bytes.size()));
    }
    dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    return dataset;
}

// A binary PGM or PPM of the same samples (big-endian words above 8 bits).
QByteArray netpbmOf(const Frame& frame, const std::vector<Uint16>& values)
{
    // One arg call fills both %2 markers, as width and height are equal. A maximum above 255 is
    // what makes the format use two bytes per sample.
    QByteArray data = QStringLiteral("%1\n%2 %2\n%3\n")
                          .arg(frame.samples == 3 ? "P6" : "P5")
                          .arg(frame.size)
                          .arg(frame.bits == 16 ? 65535 : 255)
                          .toLatin1();
    for (Uint16 value : values) {
        if (frame.bits == 16)
            data.append(char(value >> 8));
        data.append(char(value & 0xFF));
    }
    return data;
}

// Seconds per run of the work, timed over `runs` runs after `prepare` (not timed) each time.
double secondsPerRun(int runs, const std::function<void()>& prepare, const std::function<bool()>& work)
{
    qint64 nanoseconds = 0;
    for (int i = 0; i < runs; ++i) {
        // Kept outside the timer, so copying a data set doesn't count as codec time.
        prepare();
        QElapsedTimer timer;
        timer.start();
        if (!work()) {
            std::fprintf(stderr, "run failed\n");
            return 0;
        }
        nanoseconds += timer.nsecsElapsed();
    }
    return double(nanoseconds) / 1e9 / runs;
}

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished is also false when the program could not be started. The measured time
    // includes the tool's start and its file reading and writing.
    return process.waitForFinished(120000) && process.exitCode() == 0;
}

void printRow(const Frame& frame, const char* direction, double ours, double tools)
{
    // Size of the uncompressed frame: 512 x 512 x 1 x 2 bytes is 0.52 MB, 2048 x 2048 x 3 x 1 is
    // 12.58 MB. Both directions use it, so their rates compare. A ratio below 1 means our codec
    // took less time: 0.02 s against 0.05 s prints 0.40.
    const double megabytes = double(frame.size) * frame.size * frame.samples * (frame.bits / 8) / 1e6;
    std::printf("| %s | %s | %.1f frames/s (%.1f MB/s) | %.1f frames/s (%.1f MB/s) | %.2f |\n", frame.name, direction,
                1 / ours, megabytes / ours, 1 / tools, megabytes / tools, ours / tools);
}

void measure(const Frame& frame, const QTemporaryDir& dir)
{
    const std::vector<Uint16> values = samplesOf(frame);
    const std::unique_ptr<DcmDataset> native = datasetOf(frame, values);
    std::unique_ptr<DcmDataset> work;

    // Each run gets a fresh copy of the native data set: a data set keeps the representations it
    // has made, so encoding the same one again would find the work already done.
    const double oursEncode = secondsPerRun(
        frame.runs, [&] { work = std::make_unique<DcmDataset>(*native); },
        [&] { return work->chooseRepresentation(EXS_JPEG2000LosslessOnly, nullptr).good(); });
    // work still holds the last run's result, with the native pixels beside the compressed ones.
    // They must go, or the decode below would just switch back to them without decoding.
    work->removeAllButCurrentRepresentations();
    const DcmDataset encoded(*work);
    const double oursDecode = secondsPerRun(
        frame.runs, [&] { work = std::make_unique<DcmDataset>(encoded); },
        [&] { return work->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good(); });

    const QString source = dir.filePath(frame.samples == 3 ? "frame.ppm" : "frame.pgm");
    const QString codestream = dir.filePath("frame.j2k");
    const QString decoded = dir.filePath(frame.samples == 3 ? "decoded.ppm" : "decoded.pgm");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(netpbmOf(frame, values)) < 0)
        return;
    // Closing flushes the buffered data, which the tool needs complete on disk.
    file.close();
    const auto nothing = [] {};
    const double toolsEncode = secondsPerRun(frame.runs, nothing, [&] {
        return runTool(QStringLiteral("opj_compress"), {"-i", source, "-o", codestream});
    });
    // Reads the codestream the last compress run left, so it must follow the encoding.
    const double toolsDecode = secondsPerRun(frame.runs, nothing, [&] {
        return runTool(QStringLiteral("opj_decompress"), {"-quiet", "-i", codestream, "-o", decoded});
    });
    printRow(frame, "encode", oursEncode, toolsEncode);
    printRow(frame, "decode", oursDecode, toolsDecode);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // The optional argument multiplies the runs: 3 gives 120 CT and 12 RGB runs. Text that is no
    // number counts as 1.
    const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    // Must come before the first measure: chooseRepresentation can convert to and from JPEG 2000
    // only while a codec for it is registered.
    DicomCodecs::registerCodecs();
    QTemporaryDir dir;
    const Frame frames[] = {
        {"CT 512x512 16-bit", 512, 1, 16, 40 * scale},
        {"RGB 2048x2048 8-bit", 2048, 3, 8, 4 * scale},
    };
    std::printf("| frame | direction | our codec | opj_compress / opj_decompress | time ratio (ours / tools) |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Frame& frame : frames)
        measure(frame, dir);
    DicomCodecs::unregisterCodecs();
    return 0;
}
