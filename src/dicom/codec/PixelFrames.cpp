#include "dicom/codec/PixelFrames.h"

#include "dicom/codec/DJ2KDecoder.h"
#include "dicom/codec/FrameAnnouncement.h"
#include "dicom/io/SingleBitFrames.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QSet>
#include <QVector>

#include <limits>

namespace {

int pixelFramesFrameCount(DcmDataset& dataset)
{
    Sint32 frames = 0;
    return dataset.findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 0 ? int(frames) : 1;
}

// A fragment's value is read from the file only when its frame is cut out.
struct Fragment {
    DcmPixelItem* item = nullptr;
    Uint32 length = 0;
};

// A frame of one bit a sample starts at its own bit, inside a byte when the bits of a frame are no
// multiple of 8: it is sent on its own, from bit 0 of its first byte, its last byte padded with 0.
std::optional<QByteArray> singleBitFrame(DcmPixelData& pixels, quint64 frameBits, int number, QString& error)
{
    std::optional<QByteArray> frame = SingleBitFrames::frame(pixels, frameBits, number - 1);
    if (!frame)
        error = QStringLiteral("the pixel data ends before frame %1").arg(number);
    return frame;
}

std::optional<QByteArray> nativeFrame(DcmDataset& dataset, DcmPixelData& pixels, int number, QString& error)
{
    const FrameAnnouncement::Shape shape = FrameAnnouncement::shape(dataset);
    if (shape.bitsAllocated == 1)
        return singleBitFrame(
            pixels, SingleBitFrames::frameBits(Uint16(shape.rows), Uint16(shape.columns), Uint16(shape.samples)),
            number, error);
    const quint64 frameBits = shape.bits();
    if (frameBits == 0 || frameBits % 8 != 0) {
        error = QStringLiteral("the frame size is not a whole number of bytes");
        return std::nullopt;
    }
    const quint64 frameBytes = frameBits / 8;
    const quint64 start = frameBytes * quint64(number - 1);
    if (start + frameBytes > pixels.getLength() || frameBytes > quint64(std::numeric_limits<int>::max())) {
        error = QStringLiteral("the pixel data ends before frame %1").arg(number);
        return std::nullopt;
    }
    // Only the frame's own bytes are read: a value left on disk stays there.
    QByteArray frame(int(frameBytes), Qt::Uninitialized);
    const OFCondition status = pixels.getPartialValue(frame.data(), Uint32(start), Uint32(frameBytes));
    if (status.bad()) {
        error = QString::fromLatin1(status.text());
        return std::nullopt;
    }
    return frame;
}

// The fragments after the basic offset table, with the table's offsets (empty when not filled).
bool readFragments(DcmPixelSequence& sequence, QVector<Fragment>& fragments, QVector<Uint32>& offsets)
{
    DcmPixelItem* table = nullptr;
    if (sequence.getItem(table, 0).bad() || table == nullptr)
        return false;
    Uint8* tableBytes = nullptr;
    if (table->getLength() >= 4 && table->getUint8Array(tableBytes).good() && tableBytes != nullptr) {
        for (Uint32 at = 0; at + 4 <= table->getLength(); at += 4)
            offsets.append(Uint32(tableBytes[at]) | Uint32(tableBytes[at + 1]) << 8 | Uint32(tableBytes[at + 2]) << 16
                           | Uint32(tableBytes[at + 3]) << 24);
    }
    // Walked in turn: reaching an item by its index walks the list from its start, which would cost
    // the square of the fragments for each frame an object of thousands of frames is cut into.
    fragments.reserve(int(sequence.card()));
    for (DcmObject* next = sequence.nextInContainer(table); next != nullptr; next = sequence.nextInContainer(next)) {
        auto* item = dynamic_cast<DcmPixelItem*>(next);
        if (item == nullptr)
            return false;
        fragments.append({item, item->getLength()});
    }
    return int(fragments.size()) + 1 == int(sequence.card());
}

// What begins a frame's codestream in the syntax: JPEG's and JPEG-LS's start of image, JPEG 2000's
// start of codestream and image size, or a JP2 file's signature box; RLE frames have no marker.
enum class CodestreamStart { None, Jpeg, Jpeg2000 };

CodestreamStart codestreamStartOf(E_TransferSyntax syntax)
{
    if ((syntax >= EXS_JPEGProcess1 && syntax <= EXS_JPEGProcess14SV1) || syntax == EXS_JPEGLSLossless
        || syntax == EXS_JPEGLSLossy)
        return CodestreamStart::Jpeg;
    if (DJ2KDecoder::isJpeg2000(syntax))
        return CodestreamStart::Jpeg2000;
    return CodestreamStart::None;
}

bool beginsWith(const QByteArray& head, const char* marker, int length)
{
    return head.startsWith(QByteArray::fromRawData(marker, length));
}

// Whether the fragment begins a codestream; its value is let go again once read.
bool beginsCodestream(const Fragment& fragment, CodestreamStart start)
{
    Uint8* bytes = nullptr;
    if (start == CodestreamStart::None || fragment.length < 4 || fragment.item->getUint8Array(bytes).bad()
        || bytes == nullptr)
        return false;
    const QByteArray head(reinterpret_cast<const char*>(bytes), int(qMin<Uint32>(fragment.length, 12)));
    fragment.item->compact();
    if (start == CodestreamStart::Jpeg)
        return beginsWith(head, "\xFF\xD8", 2);
    return beginsWith(head, "\xFF\x4F\xFF\x51", 4) || beginsWith(head, "\0\0\0\x0CjP  \r\n\x87\n", 12);
}

// The fragments that begin a codestream, the first fragment always among them.
QVector<int> codestreamStarts(const QVector<Fragment>& fragments, CodestreamStart start)
{
    QVector<int> starts{0};
    for (int i = 1; i < fragments.size(); ++i) {
        if (beginsCodestream(fragments.at(i), start))
            starts.append(i);
    }
    return starts;
}

std::optional<QVector<int>> tableStarts(const QVector<Fragment>& fragments, const QVector<Uint32>& offsets, int frames)
{
    const QSet<Uint32> frameOffsets(offsets.cbegin(), offsets.cend());
    QVector<int> starts;
    quint64 position = 0;
    for (int i = 0; i < fragments.size(); ++i) {
        if (frameOffsets.contains(Uint32(position)))
            starts.append(i);
        position += 8 + quint64(fragments.at(i).length);
    }
    return starts.size() == frames ? std::optional<QVector<int>>(starts) : std::nullopt;
}

// The index of the first fragment of every frame, as DCMTK's decoders find them: all fragments for
// a single frame, else from the offset table (each offset counts the item headers of 8 bytes), else
// one fragment per frame, else the fragments that begin a codestream.
std::optional<QVector<int>> frameStarts(const QVector<Fragment>& fragments, const QVector<Uint32>& offsets, int frames,
                                        CodestreamStart start)
{
    if (frames == 1)
        return QVector<int>{0};
    if (offsets.size() == frames) {
        if (std::optional<QVector<int>> starts = tableStarts(fragments, offsets, frames))
            return starts;
    }
    QVector<int> starts;
    if (fragments.size() == frames) {
        for (int i = 0; i < frames; ++i)
            starts.append(i);
        return starts;
    }
    starts = codestreamStarts(fragments, start);
    return starts.size() == frames ? std::optional<QVector<int>>(starts) : std::nullopt;
}

// The frame's fragments joined; each value read from the file is let go again, so that cutting
// every frame of an object holds one frame's bytes at a time. Nothing when a value can't be read.
std::optional<QByteArray> joined(const QVector<Fragment>& fragments, int first, int end)
{
    QByteArray frame;
    for (int i = first; i < end; ++i) {
        Uint8* bytes = nullptr;
        if (fragments.at(i).item->getUint8Array(bytes).bad() || (bytes == nullptr && fragments.at(i).length > 0))
            return std::nullopt;
        frame.append(reinterpret_cast<const char*>(bytes), int(fragments.at(i).length));
        fragments.at(i).item->compact();
    }
    return frame;
}

// The fragments of the representation the dataset holds now (a converted one once the object was
// converted), with the offset table's offsets and the syntax.
bool currentFragments(DcmPixelData& pixels, QVector<Fragment>& fragments, QVector<Uint32>& offsets,
                      E_TransferSyntax& syntax, QString& error)
{
    const DcmRepresentationParameter* parameter = nullptr;
    pixels.getCurrentRepresentationKey(syntax, parameter);
    DcmPixelSequence* sequence = nullptr;
    const OFCondition status = pixels.getEncapsulatedRepresentation(syntax, parameter, sequence);
    if (status.bad() || sequence == nullptr || !readFragments(*sequence, fragments, offsets)) {
        error = status.bad() ? QString::fromLatin1(status.text()) : QStringLiteral("the fragments can't be read");
        return false;
    }
    return true;
}

// Calls `visit` with each run of fragments from one of `starts` to the next, joined, numbered from
// `first`, until it returns false.
bool visitRuns(const QVector<Fragment>& fragments, const QVector<int>& starts, int first, int last,
               const PixelFrames::FrameVisit& visit, QString& error)
{
    for (int number = first; number <= last; ++number) {
        const int end = number < starts.size() ? starts.at(number) : fragments.size();
        const std::optional<QByteArray> frame = joined(fragments, starts.at(number - 1), end);
        if (!frame) {
            error = QStringLiteral("the fragments of frame %1 can't be read").arg(number);
            return false;
        }
        if (!visit(number, *frame))
            return true;
    }
    return true;
}

// Calls `visit` with each of the frames `first` to `last` (from 1) of encapsulated pixel data, its
// fragments joined, until it returns false.
bool encapsulatedFrames(DcmDataset& dataset, DcmPixelData& pixels, int first, int last,
                        const PixelFrames::FrameVisit& visit, QString& error)
{
    E_TransferSyntax syntax = EXS_Unknown;
    QVector<Fragment> fragments;
    QVector<Uint32> offsets;
    if (!currentFragments(pixels, fragments, offsets, syntax, error))
        return false;
    const std::optional<QVector<int>> starts
        = frameStarts(fragments, offsets, pixelFramesFrameCount(dataset), codestreamStartOf(syntax));
    if (!starts || last > starts->size()) {
        error = QStringLiteral("the fragments of the frames can't be told apart");
        return false;
    }
    return visitRuns(fragments, *starts, first, last, visit, error);
}

std::optional<QByteArray> encapsulatedFrame(DcmDataset& dataset, DcmPixelData& pixels, int number, QString& error)
{
    std::optional<QByteArray> frame;
    encapsulatedFrames(
        dataset, pixels, number, number,
        [&frame](int, const QByteArray& bytes) {
            frame = bytes;
            return false;
        },
        error);
    return frame;
}

// The Pixel Data element of the dataset and whether frame `number` is one of its frames.
DcmPixelData* pixelFramesElement(DcmDataset& dataset, int number, QString& error)
{
    DcmElement* element = nullptr;
    const OFCondition found = dataset.findAndGetElement(DCM_PixelData, element);
    auto* pixels = dynamic_cast<DcmPixelData*>(element);
    if (found.bad() || pixels == nullptr) {
        error = found.bad() ? QString::fromLatin1(found.text()) : QStringLiteral("no pixel data");
        return nullptr;
    }
    if (number < 1 || number > pixelFramesFrameCount(dataset)) {
        error = QStringLiteral("no frame %1").arg(number);
        return nullptr;
    }
    return pixels;
}

}  // namespace

bool PixelFrames::present(DcmFileFormat& file)
{
    return file.getDataset()->tagExists(DCM_PixelData);
}

int PixelFrames::count(DcmFileFormat& file)
{
    return pixelFramesFrameCount(*file.getDataset());
}

std::optional<QByteArray> PixelFrames::frame(DcmFileFormat& file, int number, QString& error)
{
    DcmDataset& dataset = *file.getDataset();
    DcmPixelData* pixels = pixelFramesElement(dataset, number, error);
    if (pixels == nullptr)
        return std::nullopt;
    if (DcmXfer(dataset.getCurrentXfer()).isEncapsulated())
        return encapsulatedFrame(dataset, *pixels, number, error);
    return nativeFrame(dataset, *pixels, number, error);
}

QVector<quint64> PixelFrames::storedFrameBytes(DcmFileFormat& file)
{
    DcmDataset& dataset = *file.getDataset();
    QString error;
    DcmPixelData* pixels = pixelFramesElement(dataset, 1, error);
    if (pixels == nullptr)
        return {};
    if (!DcmXfer(dataset.getCurrentXfer()).isEncapsulated())
        return {quint64(pixels->getLength())};
    E_TransferSyntax syntax = EXS_Unknown;
    QVector<Fragment> fragments;
    QVector<Uint32> offsets;
    if (!currentFragments(*pixels, fragments, offsets, syntax, error))
        return {};
    const std::optional<QVector<int>> starts
        = frameStarts(fragments, offsets, pixelFramesFrameCount(dataset), codestreamStartOf(syntax));
    const QVector<int> runs = starts ? *starts : QVector<int>{0};
    QVector<quint64> sizes(runs.size(), 0);
    for (int run = 0, i = 0; i < fragments.size(); ++i) {
        if (run + 1 < runs.size() && i == runs.at(run + 1))
            ++run;
        sizes[run] += fragments.at(i).length;
    }
    return sizes;
}

bool PixelFrames::eachCodestream(DcmFileFormat& file, const FrameVisit& visit, QString& error)
{
    DcmDataset& dataset = *file.getDataset();
    DcmPixelData* pixels = pixelFramesElement(dataset, 1, error);
    E_TransferSyntax syntax = EXS_Unknown;
    QVector<Fragment> fragments;
    QVector<Uint32> offsets;
    if (pixels == nullptr || !currentFragments(*pixels, fragments, offsets, syntax, error))
        return false;
    if (fragments.isEmpty())
        return true;
    const CodestreamStart start = codestreamStartOf(syntax);
    QVector<int> starts;
    if (start == CodestreamStart::None) {
        for (int i = 0; i < fragments.size(); ++i)
            starts.append(i);
    } else {
        starts = codestreamStarts(fragments, start);
    }
    return visitRuns(fragments, starts, 1, starts.size(), visit, error);
}

int PixelFrames::firstFragment(DcmFileFormat& file, int number)
{
    DcmDataset& dataset = *file.getDataset();
    QString error;
    DcmPixelData* pixels = pixelFramesElement(dataset, number, error);
    E_TransferSyntax syntax = EXS_Unknown;
    QVector<Fragment> fragments;
    QVector<Uint32> offsets;
    if (pixels == nullptr || !DcmXfer(dataset.getCurrentXfer()).isEncapsulated()
        || !currentFragments(*pixels, fragments, offsets, syntax, error))
        return 0;
    const std::optional<QVector<int>> starts
        = frameStarts(fragments, offsets, pixelFramesFrameCount(dataset), codestreamStartOf(syntax));
    // The offset table is item 0 of the sequence.
    return starts && number <= starts->size() ? starts->at(number - 1) + 1 : 0;
}

bool PixelFrames::eachCompressedFrame(DcmFileFormat& file, const FrameVisit& visit, QString& error)
{
    DcmDataset& dataset = *file.getDataset();
    DcmPixelData* pixels = pixelFramesElement(dataset, 1, error);
    if (pixels == nullptr)
        return false;
    return encapsulatedFrames(dataset, *pixels, 1, pixelFramesFrameCount(dataset), visit, error);
}

std::optional<QByteArray> PixelFrames::decodedFrame(DcmFileFormat& file, int number, QString& error)
{
    DcmDataset& dataset = *file.getDataset();
    DcmPixelData* pixels = pixelFramesElement(dataset, number, error);
    if (pixels == nullptr)
        return std::nullopt;
    Uint16 bitsAllocated = 0;
    const bool readBits = dataset.findAndGetUint16(DCM_BitsAllocated, bitsAllocated).good();
    // Native frames of one bit a sample are their own decoding.
    if (readBits && bitsAllocated == 1 && !DcmXfer(dataset.getCurrentXfer()).isEncapsulated())
        return nativeFrame(dataset, *pixels, number, error);
    if (!readBits || bitsAllocated % 8 != 0) {
        error = QStringLiteral("the frame size is not a whole number of bytes");
        return std::nullopt;
    }
    Uint32 frameBytes = 0;
    OFCondition status = pixels->getUncompressedFrameSize(&dataset, frameBytes);
    if (status.good() && (frameBytes == 0 || frameBytes >= Uint32(std::numeric_limits<int>::max())))
        status = EC_IllegalParameter;
    if (status.bad()) {
        error = QString::fromLatin1(status.text());
        return std::nullopt;
    }
    // The decoder wants an even buffer; an odd frame keeps its own length.
    QByteArray frame(int(frameBytes + (frameBytes & 1)), Qt::Uninitialized);
    // Found as the frame cutter finds it; 0 leaves it to the codec.
    Uint32 startFragment = Uint32(firstFragment(file, number));
    OFString colourModel;
    status = pixels->getUncompressedFrame(&dataset, Uint32(number - 1), startFragment, frame.data(),
                                          Uint32(frame.size()), colourModel);
    if (status.bad()) {
        error = QString::fromLatin1(status.text());
        return std::nullopt;
    }
    frame.truncate(int(frameBytes));
    return frame;
}
