#include "dicom/codec/FrameByFrameConversion.h"

#include "core/CpuTimeBound.h"
#include "dicom/codec/CompressionRatioAttributes.h"
#include "dicom/codec/FrameAnnouncement.h"
#include "dicom/codec/FrameQueue.h"
#include "dicom/codec/PixelFrames.h"
#include "dicom/codec/StreamedPixelData.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "dicom/io/DcmQIODeviceOutputStream.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcwcache.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QSharedPointer>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// What the fragments of a spooled object are copied back in.
constexpr qint64 spoolCopyBytes = 1 << 20;

E_TransferSyntax syntaxNamed(const QString& uid)
{
    return DcmXfer(uid.toLatin1().constData()).getXfer();
}

bool isNative(E_TransferSyntax syntax)
{
    return syntax == EXS_LittleEndianImplicit || syntax == EXS_LittleEndianExplicit || syntax == EXS_BigEndianExplicit;
}

// Native pixel data, the data set deflated or not.
bool isUnencapsulated(E_TransferSyntax syntax)
{
    return isNative(syntax) || syntax == EXS_DeflatedLittleEndianExplicit;
}

bool isCompressedSyntax(E_TransferSyntax syntax)
{
    return DcmXfer(syntax).isEncapsulated();
}

// As the whole object is written in the syntax: lengths explicit where the syntax allows nothing
// else worth having, undefined after (encapsulated pixel data needs them).
E_EncodingType encodingOfSyntax(E_TransferSyntax syntax)
{
    return syntax <= EXS_BigEndianExplicit ? EET_ExplicitLength : EET_UndefinedLength;
}

bool isMonochrome(DcmItem& dataset)
{
    OFString photometric;
    dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    return photometric.compare(0, 10, "MONOCHROME") == 0;
}

// The compressed syntaxes whose frames encode alone as they do in the whole object, the ratio its
// encoder writes rewritten once every frame is encoded. Lossy JPEG maps a grey image's values by
// the range all its frames use.
bool isEncodedAlike(E_TransferSyntax syntax, DcmItem& dataset)
{
    switch (syntax) {
    case EXS_RLELossless:
    case EXS_JPEG2000LosslessOnly:
    case EXS_JPEG2000:
    case EXS_JPEGLSLossless:
    case EXS_JPEGLSLossy:
    case EXS_JPEGProcess14SV1:
        return true;
    case EXS_JPEGProcess1:
        return !isMonochrome(dataset);
    default:
        return false;
    }
}

// An overlay in the pixel data's unused bits, which an encoder takes out of every frame at once.
bool hasEmbeddedOverlay(DcmItem& dataset)
{
    for (Uint16 group = 0x6000; group <= 0x601E; group += 2) {
        if (dataset.tagExists(DcmTagKey(group, 0x0010)) && !dataset.tagExists(DcmTagKey(group, 0x3000)))
            return true;
    }
    return false;
}

bool convertsAlone(E_TransferSyntax target, DcmItem& dataset)
{
    return isUnencapsulated(target) || (isEncodedAlike(target, dataset) && !hasEmbeddedOverlay(dataset));
}

Uint16 bitsAllocatedOf(DcmItem& dataset)
{
    Uint16 bits = 0;
    dataset.findAndGetUint16(DCM_BitsAllocated, bits);
    return bits;
}

// How the stored pixel data is read: compressed frames, or native ones of the stored element's VR
// (OW where an implicit syntax left it to the bits allocated).
struct Source {
    E_TransferSyntax syntax = EXS_Unknown;
    bool compressed = false;
    DcmEVR vr = EVR_OB;
};

Source sourceOf(DcmDataset& dataset)
{
    Source source;
    source.syntax = dataset.getCurrentXfer();
    source.compressed = isCompressedSyntax(source.syntax);
    DcmElement* pixels = nullptr;
    const DcmEVR vr = dataset.findAndGetElement(DCM_PixelData, pixels).good() ? pixels->getVR() : EVR_OB;
    source.vr = vr == EVR_OB || vr == EVR_OW ? vr : (bitsAllocatedOf(dataset) > 8 ? EVR_OW : EVR_OB);
    return source;
}

// Every frame in turn: compressed, its fragments joined, or native, only its own bytes read. Each
// frame's decoding and encoding has the whole bound of CPU time.
bool eachFrame(DcmFileFormat& file, const PixelFrames::FrameVisit& visit)
{
    const PixelFrames::FrameVisit bounded = [&visit](int number, const QByteArray& frame) {
        CpuTimeBound::renew();
        return visit(number, frame);
    };
    QString error;
    if (isCompressedSyntax(file.getDataset()->getCurrentXfer()))
        return PixelFrames::eachCompressedFrame(file, bounded, error);
    const int frames = PixelFrames::count(file);
    for (int number = 1; number <= frames; ++number) {
        const std::optional<QByteArray> frame = PixelFrames::frame(file, number, error);
        if (!frame || !bounded(number, *frame))
            return false;
    }
    return true;
}

// The native frames fill the pixel data, but its padding byte.
bool nativeFramesFill(DcmFileFormat& file)
{
    const quint64 bytes = FrameAnnouncement::decodedBytes(*file.getDataset()) * quint64(PixelFrames::count(file));
    const QVector<quint64> stored = PixelFrames::storedFrameBytes(file);
    return bytes > 0 && stored.size() == 1 && stored.first() == bytes + (bytes & 1);
}

bool compressedFramesCut(DcmFileFormat& file)
{
    int frames = 0;
    QString error;
    const bool cut = PixelFrames::eachCompressedFrame(
        file,
        [&frames](int, const QByteArray&) {
            ++frames;
            return true;
        },
        error);
    return cut && frames == PixelFrames::count(file);
}

// The top-level elements of the data set but its Pixel Data, sequences only with `withSequences`
// (the codecs read plain attributes only, and update the Derivation Code Sequence).
std::unique_ptr<DcmDataset> header(DcmDataset& dataset, bool withSequences)
{
    auto copy = std::make_unique<DcmDataset>();
    for (unsigned long i = 0; i < dataset.card(); ++i) {
        DcmElement* element = dataset.getElement(i);
        const DcmTagKey tag = element->getTag();
        if (tag == DCM_PixelData || (!withSequences && element->ident() == EVR_SQ && tag != DCM_DerivationCodeSequence))
            continue;
        std::unique_ptr<DcmElement> clone(dynamic_cast<DcmElement*>(element->clone()));
        if (clone && copy->insert(clone.get()).good())
            clone.release();
    }
    return copy;
}

// Pixel Data holding one compressed frame in the syntax, after an empty offset table.
std::unique_ptr<DcmPixelData> oneFramePixels(E_TransferSyntax syntax, const QByteArray& frame)
{
    auto sequence = std::make_unique<DcmPixelSequence>(DCM_PixelSequenceTag);
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    auto item = std::make_unique<DcmPixelItem>(DCM_PixelItemTag);
    if (item->putUint8Array(reinterpret_cast<const Uint8*>(frame.constData()), Uint32(frame.size())).bad())
        return nullptr;
    sequence->insert(item.release());
    auto pixels = std::make_unique<DcmPixelData>(DCM_PixelData);
    pixels->putOriginalRepresentation(syntax, nullptr, sequence.release());
    return pixels;
}

// Pixel Data holding one frame as the source holds it: compressed, or native samples in this
// machine's order.
std::unique_ptr<DcmPixelData> framePixels(const Source& source, const QByteArray& frame)
{
    if (source.compressed)
        return oneFramePixels(source.syntax, frame);
    auto pixels = std::make_unique<DcmPixelData>(DcmTag(DCM_PixelData, source.vr));
    if (source.vr != EVR_OW)
        return pixels->putUint8Array(reinterpret_cast<const Uint8*>(frame.constData()), Uint32(frame.size())).good()
            ? std::move(pixels)
            : nullptr;
    // Words of 8-bit samples: an odd frame's last sample is kept, padded as the whole value is.
    const QByteArray words = frame.size() % 2 == 0 ? frame : frame + QByteArray(1, '\0');
    const OFCondition put
        = pixels->putUint16Array(reinterpret_cast<const Uint16*>(words.constData()), Uint32(words.size() / 2));
    return put.good() ? std::move(pixels) : nullptr;
}

// `single`, a header without Pixel Data, made the one-frame object holding the frame; its Pixel
// Data, or null when it can't be.
DcmPixelData* withFrame(DcmDataset& single, const Source& source, const QByteArray& frame)
{
    std::unique_ptr<DcmPixelData> pixels = framePixels(source, frame);
    if (!pixels || single.insert(pixels.get(), true).bad())
        return nullptr;
    single.putAndInsertString(DCM_NumberOfFrames, "1");
    return pixels.release();
}

// The frame decoded into `single`: its native bytes, which `single` holds (the decoder updates the
// header as it would the object's); nothing when it doesn't decode.
std::optional<QByteArray> frameDecoded(DcmDataset& single, const Source& source, E_TransferSyntax target,
                                       const QByteArray& frame, quint64 frameBytes)
{
    DcmElement* element = withFrame(single, source, frame);
    Uint8* bytes = nullptr;
    if (element == nullptr || single.chooseRepresentation(target, nullptr).bad()
        || single.findAndGetElement(DCM_PixelData, element).bad() || element->getUint8Array(bytes).bad()
        || bytes == nullptr || element->getLength() < frameBytes)
        return std::nullopt;
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), int(frameBytes));
}

// The plain attributes the codec changed in its one-frame data set, changed alike in the header
// of the object: its own Number of Frames kept.
void takeChanges(DcmDataset& single, DcmDataset& object)
{
    DcmElement* frames = nullptr;
    const bool counted = object.findAndGetElement(DCM_NumberOfFrames, frames).good();
    std::unique_ptr<DcmElement> keptFrames(counted ? dynamic_cast<DcmElement*>(frames->clone()) : nullptr);
    for (unsigned long i = 0; i < object.card();) {
        const DcmTagKey tag = object.getElement(i)->getTag();
        if (object.getElement(i)->ident() != EVR_SQ && !single.tagExists(tag))
            object.findAndDeleteElement(tag);
        else
            ++i;
    }
    for (unsigned long i = 0; i < single.card(); ++i) {
        DcmElement* element = single.getElement(i);
        if (element->getTag() == DCM_PixelData)
            continue;
        std::unique_ptr<DcmElement> clone(dynamic_cast<DcmElement*>(element->clone()));
        if (clone && object.insert(clone.get(), true).good())
            clone.release();
    }
    object.findAndDeleteElement(DCM_NumberOfFrames);
    if (keptFrames && object.insert(keptFrames.get(), true).good())
        keptFrames.release();
}

// The object's header: the stored one, changed as the codec changed the first frame's.
std::unique_ptr<DcmDataset> objectHeader(DcmDataset& dataset, DcmDataset& single)
{
    std::unique_ptr<DcmDataset> object = header(dataset, true);
    takeChanges(single, *object);
    return object;
}

// Writes all of `bytes` to the stream, through its compression filter when it has one.
bool putAll(DcmOutputStream& stream, const QByteArray& bytes)
{
    for (offile_off_t at = 0; at < bytes.size();) {
        const offile_off_t written = stream.write(bytes.constData() + at, bytes.size() - at);
        if (written <= 0)
            return false;
        at += written;
    }
    return stream.good();
}

// The data set after the stored meta information.
std::unique_ptr<DcmFileFormat> withStoredMeta(DcmFileFormat& file, std::unique_ptr<DcmDataset> dataset)
{
    auto out = std::make_unique<DcmFileFormat>(dataset.release(), OFFalse);
    DcmMetaInfo& meta = *out->getMetaInfo();
    DcmMetaInfo& stored = *file.getMetaInfo();
    for (unsigned long i = 0; i < stored.card(); ++i) {
        std::unique_ptr<DcmElement> clone(dynamic_cast<DcmElement*>(stored.getElement(i)->clone()));
        if (clone && meta.insert(clone.get(), true).good())
            clone.release();
    }
    return out;
}

// The preamble, the meta information naming the target syntax and the data set written to the
// stream; a deflated syntax leaves the stream deflating what follows.
bool writeFile(DcmFileFormat& out, E_TransferSyntax target, DcmOutputStream& stream)
{
    DcmWriteCache cache;
    out.transferInit();
    const OFCondition written = out.write(stream, target, encodingOfSyntax(target), &cache, EGL_recalcGL);
    out.transferEnd();
    return written.good();
}

// The preamble, the stored meta information naming the target syntax, and the header, written to
// the stream; a deflated syntax leaves the stream deflating what follows.
bool writeHeader(DcmFileFormat& file, std::unique_ptr<DcmDataset> objectHeader, E_TransferSyntax target,
                 DcmOutputStream& stream)
{
    return writeFile(*withStoredMeta(file, std::move(objectHeader)), target, stream);
}

QSharedPointer<QIODevice> borrowed(QIODevice& device)
{
    // The stream writes to the device the caller owns.
    return QSharedPointer<QIODevice>(&device, [](QIODevice*) {});
}

// Frame `number` as native samples in this machine's order: read, and decoded alone into `single`
// (a header without Pixel Data) when compressed.
std::optional<QByteArray> nativeSamples(DcmFileFormat& file, const Source& source, DcmDataset& single,
                                        E_TransferSyntax target, quint64 frameBytes, int number)
{
    QString error;
    const std::optional<QByteArray> frame = PixelFrames::frame(file, number, error);
    if (!frame || !source.compressed)
        return frame;
    const std::optional<QByteArray> decoded = frameDecoded(single, source, target, *frame, frameBytes);
    // The decoded bytes are the one-frame data set's: copied before it goes.
    if (!decoded)
        return std::nullopt;
    return QByteArray(decoded->constData(), decoded->size());
}

// Each frame written as native samples: the object's file, its Pixel Data made frame by frame as
// it is written.
bool writeUnencapsulated(DcmFileFormat& file, const QString& targetUid, QIODevice& device)
{
    const std::unique_ptr<DcmFileFormat> out = FrameByFrameConversion::streamed(file, targetUid);
    if (!out)
        return false;
    DcmQIODeviceOutputStream stream(borrowed(device));
    if (!writeFile(*out, syntaxNamed(targetUid), stream))
        return false;
    // A frame that failed while the value was written left the file cut there.
    DcmElement* element = nullptr;
    out->getDataset()->findAndGetElement(DCM_PixelData, element);
    const auto* pixels = dynamic_cast<StreamedPixelData*>(element);
    return pixels != nullptr && !pixels->failed();
}

// An item of encapsulated pixel data holding `bytes`, padded to an even length.
QByteArray pixelItem(const QByteArray& bytes, const char* tag = "\xFE\xFF\x00\xE0")
{
    const QByteArray value = bytes.size() % 2 == 0 ? bytes : bytes + QByteArray(1, '\0');
    char length[4];
    qToLittleEndian(quint32(value.size()), length);
    return QByteArray(tag, 4) + QByteArray(length, 4) + value;
}

// One frame encoded in the target syntax: its fragments, and whether the codec fills the offset
// table. Nothing when it doesn't encode.
struct EncodedFrame {
    std::vector<QByteArray> fragments;
    bool tableFilled = false;
};

std::optional<EncodedFrame> encoded(DcmDataset& single, const Source& source, E_TransferSyntax target,
                                    const QByteArray& frame)
{
    DcmPixelData* inserted = withFrame(single, source, frame);
    if (inserted == nullptr || TransferSyntaxConversion::convert(single, target).bad())
        return std::nullopt;
    // The representation the conversion made, under the parameters it was made with.
    E_TransferSyntax made = EXS_Unknown;
    const DcmRepresentationParameter* parameters = nullptr;
    inserted->getCurrentRepresentationKey(made, parameters);
    DcmPixelSequence* sequence = nullptr;
    DcmPixelItem* table = nullptr;
    if (made != target || inserted->getEncapsulatedRepresentation(made, parameters, sequence).bad()
        || sequence == nullptr || sequence->getItem(table, 0).bad())
        return std::nullopt;
    EncodedFrame result;
    result.tableFilled = table->getLength() > 0;
    for (unsigned long index = 1; index < sequence->card(); ++index) {
        DcmPixelItem* item = nullptr;
        Uint8* bytes = nullptr;
        if (sequence->getItem(item, index).bad() || item->getUint8Array(bytes).bad())
            return std::nullopt;
        result.fragments.emplace_back(reinterpret_cast<const char*>(bytes), int(item->getLength()));
    }
    return result;
}

QByteArray offsetTable(const std::vector<quint32>& offsets)
{
    QByteArray table;
    for (const quint32 offset : offsets) {
        char bytes[4];
        qToLittleEndian(offset, bytes);
        table += QByteArray(bytes, 4);
    }
    return table;
}

// The header, the head of encapsulated Pixel Data and its offset table; where the table begins in
// the device, or -1 when the device refuses the bytes.
qint64 writeEncapsulatedHead(DcmFileFormat& file, std::unique_ptr<DcmDataset> objectHeader, E_TransferSyntax target,
                             QIODevice& device, const QByteArray& table)
{
    {
        DcmQIODeviceOutputStream stream(borrowed(device));
        if (!writeHeader(file, std::move(objectHeader), target, stream)
            || !putAll(stream, QByteArrayLiteral("\xE0\x7F\x10\x00OB\x00\x00\xFF\xFF\xFF\xFF")))
            return -1;
    }
    const qint64 tableAt = device.pos() + 8;
    const QByteArray item = pixelItem(table);
    return device.write(item) == item.size() ? tableAt : -1;
}

// The offset table's offsets, written over the zeros it was written with.
bool fillOffsetTable(QIODevice& device, qint64 tableAt, const std::vector<quint32>& offsets)
{
    const QByteArray table = offsetTable(offsets);
    const qint64 end = device.pos();
    return device.seek(tableAt) && device.write(table) == table.size() && device.seek(end);
}

// Where the frames of an object are kept until its header can be written: beside the device's file.
QString spoolTemplate(QIODevice& device)
{
    const auto* fileDevice = qobject_cast<QFileDevice*>(&device);
    const QString folder = fileDevice != nullptr && !fileDevice->fileName().isEmpty()
        ? QFileInfo(fileDevice->fileName()).absolutePath()
        : QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("frames-XXXXXX"));
}

bool copied(QIODevice& from, QIODevice& to)
{
    if (!from.seek(0))
        return false;
    while (!from.atEnd()) {
        const QByteArray chunk = from.read(spoolCopyBytes);
        if (chunk.isEmpty() || to.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// The frames encoded so far, their fragments written to `out` as items: where each frame begins,
// and the sizes the encoder counts.
struct EncodedFrames {
    std::vector<quint32> offsets;
    quint64 at = 0;
    quint64 codestreamBytes = 0;
    quint64 firstCodestreamBytes = 0;
    bool tableFilled = false;
    std::unique_ptr<DcmDataset> header;

    bool add(E_TransferSyntax target, const EncodedFrame& frame, QIODevice& out)
    {
        offsets.push_back(quint32(at));
        const quint64 bytes = CompressionRatioAttributes::codestreamBytes(target, frame.fragments);
        if (offsets.size() == 1)
            firstCodestreamBytes = bytes;
        codestreamBytes += bytes;
        for (const QByteArray& fragment : frame.fragments) {
            const QByteArray item = pixelItem(fragment);
            at += quint64(item.size());
            if (out.write(item) != item.size())
                return false;
        }
        return at <= 0xFFFFFFFFull;
    }
};

// The header with the ratio of every frame, then the frames spooled.
bool writeSpooled(DcmFileFormat& file, E_TransferSyntax target, EncodedFrames& frames, DcmDataset& plain,
                  QIODevice& spool, QIODevice& device)
{
    const double frameBytes = CompressionRatioAttributes::frameBytes(target, plain);
    if (frames.firstCodestreamBytes == 0 || frames.codestreamBytes == 0
        || !CompressionRatioAttributes::rewrite(
            *frames.header, *file.getDataset(), frameBytes / double(frames.firstCodestreamBytes),
            frameBytes * double(frames.offsets.size()) / double(frames.codestreamBytes)))
        return false;
    const QByteArray table = frames.tableFilled ? offsetTable(frames.offsets) : QByteArray();
    return writeEncapsulatedHead(file, std::move(frames.header), target, device, table) >= 0 && copied(spool, device);
}

// Each frame encoded alone, its fragments written before the next is encoded: after the head of
// encapsulated Pixel Data and its offset table (filled once every frame's place is known), or,
// where the encoder writes the ratio of all frames into the header, into a spool file copied after
// the header once every frame is encoded.
bool writeEncapsulated(DcmFileFormat& file, E_TransferSyntax target, QIODevice& device)
{
    DcmDataset& dataset = *file.getDataset();
    const Source source = sourceOf(dataset);
    const int count = PixelFrames::count(file);
    const bool spooled = CompressionRatioAttributes::writtenBy(target);
    const std::unique_ptr<DcmDataset> plain = header(dataset, false);
    if (spooled)
        CompressionRatioAttributes::remove(*plain);
    QTemporaryFile spool(spoolTemplate(device));
    if (spooled && !spool.open())
        return false;
    QIODevice& out = spooled ? static_cast<QIODevice&>(spool) : device;
    EncodedFrames frames;
    qint64 tableAt = 0;
    bool written = true;
    const bool cut = eachFrame(file, [&](int number, const QByteArray& frame) {
        DcmDataset single(*plain);
        const std::optional<EncodedFrame> frameEncoded = encoded(single, source, target, frame);
        if (!frameEncoded)
            return written = false;
        if (number == 1) {
            frames.header = objectHeader(dataset, single);
            frames.tableFilled = frameEncoded->tableFilled;
            if (!spooled)
                written = (tableAt = writeEncapsulatedHead(file, std::move(frames.header), target, device,
                                                           QByteArray(frames.tableFilled ? 4 * count : 0, '\0')))
                    >= 0;
        }
        return written = written && frames.add(target, *frameEncoded, out);
    });
    if (!cut || !written || (spooled && !writeSpooled(file, target, frames, *plain, spool, device)))
        return false;
    const QByteArray end = pixelItem({}, "\xFE\xFF\xDD\xE0");
    return device.write(end) == end.size()
        && (spooled || !frames.tableFilled || fillOffsetTable(device, tableAt, frames.offsets));
}

// Takes frames from the queue and converts each through `run` into the native target, letting it
// go, until none is left or one fails (the queue then failed). The frame taken goes outside `run`:
// it was read outside any grant.
void convertQueued(FrameQueue& queue, const FrameByFrameConversion::FrameWork& run, DcmDataset& plain,
                   const Source& source, E_TransferSyntax target, quint64 frameBytes)
{
    while (const std::optional<QByteArray> frame = queue.take()) {
        bool made = false;
        const bool ran = run([&] {
            DcmDataset single(plain);
            made = frameDecoded(single, source, target, *frame, frameBytes).has_value();
        });
        if (!ran || !made)
            queue.fail();
    }
}

}  // namespace

bool FrameByFrameConversion::applies(DcmFileFormat& file, const QString& targetUid)
{
    DcmDataset& dataset = *file.getDataset();
    const E_TransferSyntax stored = dataset.getCurrentXfer();
    const Uint16 bits = bitsAllocatedOf(dataset);
    const E_TransferSyntax target = syntaxNamed(targetUid);
    if (stored == target || !(isCompressedSyntax(stored) || isUnencapsulated(stored)) || !convertsAlone(target, dataset)
        || dataset.card() == 0 || dataset.getElement(dataset.card() - 1)->getTag() != DCM_PixelData
        || dataset.tagExists(DcmTagKey(0x7FE0, 0x0000)) || (bits != 8 && bits != 16 && bits != 32))
        return false;
    return isCompressedSyntax(stored) ? compressedFramesCut(file) : nativeFramesFill(file);
}

bool FrameByFrameConversion::write(DcmFileFormat& file, const QString& targetUid, QIODevice& device)
{
    const E_TransferSyntax target = syntaxNamed(targetUid);
    return isUnencapsulated(target) ? writeUnencapsulated(file, targetUid, device)
                                    : writeEncapsulated(file, target, device);
}

std::unique_ptr<DcmFileFormat> FrameByFrameConversion::streamed(DcmFileFormat& file, const QString& targetUid,
                                                                const FrameWork& run)
{
    const E_TransferSyntax target = syntaxNamed(targetUid);
    DcmDataset& dataset = *file.getDataset();
    const Source source = sourceOf(dataset);
    const quint64 frameBytes = FrameAnnouncement::decodedBytes(dataset);
    const int count = PixelFrames::count(file);
    if (!isUnencapsulated(target) || !StreamedPixelData::fits(frameBytes, count))
        return nullptr;
    const FrameWork work = run ? run : [](const std::function<void()>& convert) {
        convert();
        return true;
    };
    const std::shared_ptr<const DcmDataset> plain(header(dataset, false));
    DcmDataset single(*plain);
    std::optional<QByteArray> first;
    if (!work([&] { first = nativeSamples(file, source, single, target, frameBytes, 1); }) || !first)
        return nullptr;
    const StreamedPixelData::FrameSource made = [&file, source, plain, target, frameBytes, work](int number) {
        std::optional<QByteArray> samples;
        DcmDataset frameSet(*plain);
        if (!work([&] { samples = nativeSamples(file, source, frameSet, target, frameBytes, number); }))
            return std::optional<QByteArray>();
        return samples;
    };
    DcmElement* decoded = nullptr;
    const DcmEVR vr
        = source.compressed && single.findAndGetElement(DCM_PixelData, decoded).good() ? decoded->getVR() : source.vr;
    auto pixels = std::make_unique<StreamedPixelData>(vr, frameBytes, count, made);
    pixels->holdFrame(1, std::move(*first));
    std::unique_ptr<DcmDataset> object = objectHeader(dataset, single);
    if (object->insert(pixels.get()).bad())
        return nullptr;
    pixels.release();
    return withStoredMeta(file, std::move(object));
}

bool FrameByFrameConversion::laterFramesConvert(DcmFileFormat& file, const QString& targetUid, const FrameWork& run,
                                                const SpareWork& spare)
{
    DcmDataset& dataset = *file.getDataset();
    const Source source = sourceOf(dataset);
    // Native frames are only read, as their sending reads them.
    if (!source.compressed)
        return eachFrame(file, [](int, const QByteArray&) { return true; });
    std::vector<FrameWork> works{run};
    const std::size_t threadCount = std::min<std::size_t>(checkThreads, std::thread::hardware_concurrency());
    while (works.size() < threadCount) {
        std::optional<FrameWork> more = spare();
        if (!more)
            break;
        works.push_back(std::move(*more));
    }
    const E_TransferSyntax target = syntaxNamed(targetUid);
    const quint64 frameBytes = FrameAnnouncement::decodedBytes(dataset);
    FrameQueue queue(works.size());
    // A header for each thread, made here: copying a data set walks its list, which moves.
    std::vector<std::unique_ptr<DcmDataset>> plains;
    for (size_t i = 0; i < works.size(); ++i)
        plains.push_back(header(dataset, false));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < works.size(); ++i)
        threads.emplace_back([&queue, &work = works[i], &plain = *plains[i], source, target, frameBytes] {
            convertQueued(queue, work, plain, source, target, frameBytes);
        });
    // Read in turn on this thread: the stored file's reader is no other thread's.
    const bool cut
        = eachFrame(file, [&queue](int number, const QByteArray& frame) { return number == 1 || queue.put(frame); });
    queue.end();
    for (std::thread& thread : threads)
        thread.join();
    return cut && !queue.failed();
}
