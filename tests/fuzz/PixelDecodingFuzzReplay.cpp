// Replays the pixel decoding fuzz target over seed inputs and mutations of them made from a fixed
// seed; `--write-seeds <folder>` writes the seeds as files instead. The seeds are real frames of
// every codec, made by the codecs themselves (each must still decode and convert within its
// grant, or the replay fails), and the bombs: headers naming more than the object, progressive
// scans, JPEG 2000 codestreams of many tiles or resolution levels or wrapped in JP2 boxes, RLE
// segment tables naming more segments than the samples need.

#include "FuzzReplay.h"
#include "PixelDecodingFuzz.h"
#include "support/Codestreams.h"
#include "support/Encapsulated.h"
#include "support/PictureModule.h"

#include "core/AllocationBudget.h"
#include "dicom/codec/TransferSyntaxConversion.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Shape {
    Uint16 rows;
    Uint16 columns;
    Uint16 samples;
    Uint16 bits;
    Uint16 frames;
};

QByteArray le16(quint32 value)
{
    return QByteArray(1, char(value & 0xFF)) + char(value >> 8 & 0xFF);
}

QByteArray le32(quint32 value)
{
    return le16(value & 0xFFFF) + le16(value >> 16);
}

int syntaxIndex(E_TransferSyntax syntax)
{
    int index = 0;
    while (PixelDecodingFuzz::syntaxes[index] != syntax)
        ++index;
    return index;
}

QByteArray input(E_TransferSyntax syntax, const Shape& shape, const QVector<QByteArray>& fragments)
{
    QByteArray bytes(1, char(syntaxIndex(syntax)));
    bytes += le16(shape.rows) + le16(shape.columns) + char(shape.samples) + char(shape.bits) + char(shape.frames);
    for (const QByteArray& fragment : fragments)
        bytes += le32(quint32(fragment.size())) + fragment;
    return bytes;
}

// Frames of a ramp with noise (or blank), encoded by the server's own codecs; their fragments.
QVector<QByteArray> encodedFragments(E_TransferSyntax syntax, const Shape& shape, bool blank)
{
    DcmDataset dataset;
    PictureModule::write(dataset, "1.2.826.0.1.3680043.2.1125.9.7.2",
                         {shape.rows, shape.columns, shape.samples, shape.bits, shape.bits, shape.frames});
    const std::size_t count = std::size_t(shape.rows) * shape.columns * shape.samples * shape.frames;
    std::vector<Uint8> bytes(count * shape.bits / 8);
    for (std::size_t i = 0; i < bytes.size() && !blank; ++i)
        bytes[i] = Uint8((i % shape.columns) * 3 + (i / shape.columns) + ((i * 2654435761u) >> 30));
    dataset.putAndInsertUint8Array(DCM_PixelData, bytes.data(), unsigned(bytes.size()));
    dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    // The server writes no extended JPEG: baseline is one of its processes.
    const E_TransferSyntax written = syntax == EXS_JPEGProcess2_4 ? EXS_JPEGProcess1 : syntax;
    QVector<QByteArray> fragments;
    if (TransferSyntaxConversion::convert(dataset, written).bad())
        return fragments;
    for (const Encapsulated::Bytes& fragment : Encapsulated::fragments(dataset, written))
        fragments.append(QByteArray(reinterpret_cast<const char*>(fragment.data()), int(fragment.size())));
    return fragments;
}

struct Real {
    const char* name;
    E_TransferSyntax syntax;
    Shape shape;
    bool blank;
};

const Real realFrames[] = {
    {"real-jpeg-baseline-grey", EXS_JPEGProcess1, {48, 64, 1, 8, 2}, false},
    {"real-jpeg-baseline-rgb", EXS_JPEGProcess1, {32, 32, 3, 8, 2}, false},
    {"real-jpeg-extended", EXS_JPEGProcess2_4, {48, 64, 1, 8, 2}, false},
    {"real-jpeg-lossless-16", EXS_JPEGProcess14SV1, {40, 40, 1, 16, 2}, false},
    {"real-jpeg-ls-16", EXS_JPEGLSLossless, {40, 40, 1, 16, 2}, false},
    {"real-jpeg-ls-near-rgb", EXS_JPEGLSLossy, {32, 32, 3, 8, 2}, false},
    {"real-jpeg2000-lossless-16", EXS_JPEG2000LosslessOnly, {40, 40, 1, 16, 2}, false},
    {"real-jpeg2000-rgb", EXS_JPEG2000, {32, 32, 3, 8, 2}, false},
    {"real-rle-16", EXS_RLELossless, {40, 40, 1, 16, 2}, false},
    {"real-rle-rgb", EXS_RLELossless, {32, 32, 3, 8, 2}, false},
    {"real-ct-jpeg-ls", EXS_JPEGLSLossless, {512, 512, 1, 16, 1}, false},
    {"real-jpeg2000-blank-2048", EXS_JPEG2000LosslessOnly, {2048, 2048, 1, 8, 1}, true},
};

std::vector<FuzzReplay::Seed> realSeeds()
{
    std::vector<FuzzReplay::Seed> seeds;
    for (const Real& real : realFrames)
        seeds.push_back(
            {real.name, input(real.syntax, real.shape, encodedFragments(real.syntax, real.shape, real.blank))});
    // Two 16 x 16 frames, the first cut in two fragments, no offset table: found by their markers.
    const Shape pair{16, 16, 1, 8, 2};
    QVector<QByteArray> fragments = encodedFragments(EXS_JPEGProcess1, pair, false);
    if (fragments.size() == 2) {
        const QByteArray first = fragments.takeFirst();
        fragments
            = QVector<QByteArray>{first.left(first.size() / 2 & ~1), first.mid(first.size() / 2 & ~1)} + fragments;
    }
    seeds.push_back({"real-jpeg-frame-in-two-fragments", input(EXS_JPEGProcess1, pair, fragments)});
    // A blank frame of every packet empty, as small as codestreams come.
    seeds.push_back(
        {"real-jpeg2000-blank-2048",
         input(EXS_JPEG2000LosslessOnly, {2048, 2048, 1, 8, 1}, {Codestreams::jpeg2000(2048, 2048, 2048, 5, true)})});
    return seeds;
}

std::vector<FuzzReplay::Seed> bombSeeds()
{
    const Shape small{16, 16, 1, 8, 1};
    const QByteArray j2kSmall = encodedFragments(EXS_JPEG2000LosslessOnly, small, false).value(0);
    const QByteArray j2kLarger = Codestreams::jpeg2000(64, 64, 64, 5, true);
    return {
        {"bomb-progressive-sof2-in-one-fragment-of-two-frames",
         input(EXS_JPEGProcess2_4, {16, 16, 1, 8, 2}, {Codestreams::jpegHeader(0xC2, 34000, 34000)})},
        {"bomb-baseline-sof-46340", input(EXS_JPEGProcess1, small, {Codestreams::jpegHeader(0xC0, 46340, 46340)})},
        {"bomb-jpeg-ls-sof55-65535", input(EXS_JPEGLSLossless, small, {Codestreams::jpegHeader(0xF7, 65535, 65535)})},
        {"bomb-jp2-wrapped-codestream-larger-than-frame",
         input(EXS_JPEG2000LosslessOnly, small, {Codestreams::jp2(j2kLarger, 64, 64)})},
        {"bomb-jp2-wrapped-codestream-as-frame",
         input(EXS_JPEG2000LosslessOnly, small, {Codestreams::jp2(j2kSmall, 16, 16)})},
        {"bomb-jpeg2000-one-pixel-tiles",
         input(EXS_JPEG2000LosslessOnly, {255, 255, 1, 8, 1}, {Codestreams::jpeg2000(255, 255, 1, 5, false)})},
        {"bomb-jpeg2000-32-resolution-levels",
         input(EXS_JPEG2000LosslessOnly, {4096, 4096, 1, 8, 1}, {Codestreams::jpeg2000(4096, 4096, 4096, 32, false)})},
        {"bomb-rle-more-segments-than-samples", input(EXS_RLELossless, small, {Codestreams::rle(3, 256)})},
        {"bomb-rle-fifteen-segments-rgb", input(EXS_RLELossless, {16, 16, 3, 8, 1}, {Codestreams::rle(15, 256)})},
    };
}

// Flips, overwrites, cuts or repeats bytes; now and then changes Rows, Columns or the frames.
QByteArray mutated(QByteArray input, std::mt19937& random)
{
    if (input.size() <= int(PixelDecodingFuzz::headerBytes))
        return input;
    std::uniform_int_distribution<int> at(0, input.size() - 1);
    switch (random() % 6) {
    case 0:
        input[at(random)] = char(random());
        break;
    case 1:
        input[int(1 + random() % 6)] = char(random());
        break;
    case 2:
        input.truncate(at(random));
        break;
    case 3: {
        const int from = at(random);
        input.insert(at(random), input.mid(from, 64));
        break;
    }
    default: {
        const int flipped = at(random);
        input[flipped] = char(input.at(flipped) ^ (1 << (random() % 8)));
        break;
    }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    PixelDecodingFuzz::prepare();
    const std::vector<FuzzReplay::Seed> real = realSeeds();
    // Real frames decode whole and convert within their grants (where the allocator counts).
    const bool replaying = argc == 2 && AllocationBudget::enforced();
    for (std::size_t i = 0; i < real.size() && replaying; ++i) {
        const QByteArray& bytes = real[i].input;
        const PixelDecodingFuzz::Outcome outcome = PixelDecodingFuzz::run(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
        const int frames = quint8(bytes.at(7));
        if (outcome.framesDecoded != frames || !outcome.converted) {
            std::fprintf(stderr, "%s: %d of %d frames decoded, converted: %d\n", qPrintable(real[i].name),
                         outcome.framesDecoded, frames, int(outcome.converted));
            return EXIT_FAILURE;
        }
    }
    std::vector<FuzzReplay::Seed> seeds = real;
    const std::vector<FuzzReplay::Seed> bombs = bombSeeds();
    seeds.insert(seeds.end(), bombs.begin(), bombs.end());
    return FuzzReplay::main(argc, argv, seeds, mutated, 0x5EED0D1Cu, "no decoder passed its grant");
}
