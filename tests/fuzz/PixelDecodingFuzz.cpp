// The decoders under the pixel bound: an input is one object's frame layout and its fragments,
// admitted as a request would be (PixelAdmission), then decoded frame by frame and converted
// whole within the grant, every allocation counted. The target fails when what a decoder really
// allocated passed the grant it was given.
//
// Input: syntax (a byte, an index into fuzzSyntaxes), Rows and Columns (16 bits each, little
// endian), Samples per Pixel, Bits Allocated, Number of Frames (a byte each), then fragments, each
// a 32-bit little-endian length and its bytes.

#include "PixelDecodingFuzz.h"
#include "support/PictureModule.h"

#include "core/AllocationBudget.h"
#include "core/PixelMemory.h"
#include "dicom/codec/DicomCodecs.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/codec/PixelFrames.h"
#include "dicom/codec/TransferSyntaxConversion.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/oflog/oflog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>

namespace {

constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();
constexpr int mostFramesDecoded = 3;

struct Layout {
    E_TransferSyntax syntax = EXS_Unknown;
    Uint16 rows = 0;
    Uint16 columns = 0;
    Uint16 samples = 1;
    Uint16 bits = 8;
    Uint16 frames = 1;
};

std::uint32_t littleEndian(const std::uint8_t* bytes, int length)
{
    std::uint32_t value = 0;
    for (int i = length - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

std::unique_ptr<DcmFileFormat> objectOf(const Layout& layout, const std::uint8_t* data, std::size_t size)
{
    auto sequence = std::make_unique<DcmPixelSequence>(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::size_t length = std::min<std::size_t>(littleEndian(data + at, 4), size - at - 4);
        auto item = std::make_unique<DcmPixelItem>(DCM_PixelItemTag);
        if (item->putUint8Array(data + at + 4, Uint32(length)).bad())
            return nullptr;
        sequence->insert(item.release());
        at += 4 + length;
    }
    auto file = std::make_unique<DcmFileFormat>();
    DcmDataset& dataset = *file->getDataset();
    PictureModule::write(dataset, "1.2.826.0.1.3680043.2.1125.9.7.1",
                         {layout.rows, layout.columns, layout.samples, layout.bits, layout.bits, layout.frames});
    auto pixels = std::make_unique<DcmPixelData>(DCM_PixelData);
    pixels->putOriginalRepresentation(layout.syntax, nullptr, sequence.release());
    if (dataset.insert(pixels.get()).bad())
        return nullptr;
    pixels.release();
    dataset.updateOriginalXfer();
    return file;
}

[[noreturn]] void overspent(const char* work, std::uint64_t peak, std::uint64_t grant)
{
    std::fprintf(stderr, "%s allocated %llu bytes at its peak, granted %llu\n", work,
                 static_cast<unsigned long long>(peak), static_cast<unsigned long long>(grant));
    std::abort();
}

// Runs the work within the lease as the server does, its real peak counted around it: the lease
// grows past its grant as the work needs, never past its ceiling.
bool decodedWithin(const PixelMemory::Lease& lease, const char* what, const std::function<bool()>& work)
{
    bool done = false;
    AllocationBudget real(unbounded);
    const bool within = bool(PixelAdmission::within(lease, QStringLiteral("fuzzed"), [&] { done = work(); }));
    if (real.peak() > lease.ceiling())
        overspent(what, real.peak(), lease.ceiling());
    return within && done;
}

PixelDecodingFuzz::Outcome decodeFrames(DcmFileFormat& file, int frames)
{
    PixelDecodingFuzz::Outcome outcome;
    for (int number = 1; number <= std::min(frames, mostFramesDecoded); ++number) {
        PixelAdmission::Admitted admitted
            = PixelAdmission::frames(file, {number}, PixelAdmission::decodedFrameBytes(file), QStringLiteral("fuzzed"));
        if (!admitted)
            continue;
        ++outcome.framesAdmitted;
        outcome.framesDecoded += decodedWithin(*admitted.lease, "a frame's decoding", [&] {
            QString error;
            return PixelFrames::decodedFrame(file, number, error).has_value();
        });
    }
    return outcome;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

}  // namespace

void PixelDecodingFuzz::prepare()
{
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    qInstallMessageHandler(quiet);
    DicomCodecs::registerCodecs();
    PixelMemory::process().setBounds(boundTotal, boundFrame);
}

PixelDecodingFuzz::Outcome PixelDecodingFuzz::run(const std::uint8_t* data, std::size_t size)
{
    if (size < headerBytes || !AllocationBudget::enforced())
        return Outcome{};
    Layout layout;
    layout.syntax = syntaxes[data[0] % (sizeof(syntaxes) / sizeof(syntaxes[0]))];
    layout.rows = Uint16(littleEndian(data + 1, 2));
    layout.columns = Uint16(littleEndian(data + 3, 2));
    layout.samples = data[5];
    layout.bits = data[6];
    layout.frames = data[7];
    const std::unique_ptr<DcmFileFormat> file = objectOf(layout, data + headerBytes, size - headerBytes);
    if (!file)
        return Outcome{};
    Outcome outcome = decodeFrames(*file, layout.frames);
    const QString target = QString::fromLatin1(DcmXfer(EXS_LittleEndianExplicit).getXferID());
    PixelAdmission::Admitted admitted = PixelAdmission::conversion(*file, target, QStringLiteral("fuzzed"));
    if (admitted && admitted.lease->bytes() > 0) {
        outcome.converted = decodedWithin(*admitted.lease, "a whole conversion", [&] {
            return TransferSyntaxConversion::convert(*file->getDataset(), EXS_LittleEndianExplicit).good();
        });
    }
    return outcome;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool prepared = (PixelDecodingFuzz::prepare(), true);
    (void)prepared;
    PixelDecodingFuzz::run(data, size);
    return 0;
}
