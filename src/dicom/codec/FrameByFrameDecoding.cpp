#include "dicom/codec/FrameByFrameDecoding.h"

#include "dicom/codec/FrameAnnouncement.h"
#include "dicom/codec/PixelFrames.h"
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
#include <dcmtk/dcmdata/dcxfer.h>

#include <QIODevice>
#include <QSharedPointer>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

E_TransferSyntax syntaxOf(const QString& uid)
{
    return DcmXfer(uid.toLatin1().constData()).getXfer();
}

bool isNative(E_TransferSyntax syntax)
{
    return syntax == EXS_LittleEndianImplicit || syntax == EXS_LittleEndianExplicit || syntax == EXS_BigEndianExplicit;
}

// The compressed syntaxes whose frames encode alone as they do in the whole object. The JPEG and
// JPEG-LS encoders write the whole object's compression ratio into its Derivation Description, and
// lossy ones what it lost: frame by frame they would write the first frame's.
bool isEncodedAlike(E_TransferSyntax syntax)
{
    return syntax == EXS_RLELossless || syntax == EXS_JPEG2000LosslessOnly;
}

// The frame's samples as the syntax writes them: words of the value's VR in big endian, swapped from
// this machine's order (DCMTK swaps OW by 16 bits, OL and OF by 32), or as they are.
QByteArray inByteOrder(const QByteArray& samples, E_TransferSyntax target, DcmEVR vr)
{
    const int word = vr == EVR_OW ? 2 : (vr == EVR_OL || vr == EVR_OF ? 4 : 1);
    if (target != EXS_BigEndianExplicit || word == 1 || QSysInfo::ByteOrder == QSysInfo::BigEndian)
        return samples;
    QByteArray swapped(samples);
    for (int at = 0; at + word <= swapped.size(); at += word)
        std::reverse(swapped.begin() + at, swapped.begin() + at + word);
    return swapped;
}

Uint16 bitsAllocatedOf(DcmItem& dataset)
{
    Uint16 bits = 0;
    dataset.findAndGetUint16(DCM_BitsAllocated, bits);
    return bits;
}

// The top-level elements of the data set but its Pixel Data, sequences only with `withSequences`
// (the decoders read plain attributes only).
std::unique_ptr<DcmDataset> header(DcmDataset& dataset, bool withSequences)
{
    auto copy = std::make_unique<DcmDataset>();
    for (unsigned long i = 0; i < dataset.card(); ++i) {
        DcmElement* element = dataset.getElement(i);
        if (element->getTag() == DCM_PixelData || (!withSequences && element->ident() == EVR_SQ))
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

// The frame decoded into `single`, a header without Pixel Data: its native bytes, which `single`
// holds (the decoder updates the header as it would the object's); nothing when it doesn't decode.
std::optional<QByteArray> decoded(DcmDataset& single, E_TransferSyntax stored, E_TransferSyntax target,
                                  const QByteArray& frame, quint64 frameBytes)
{
    std::unique_ptr<DcmPixelData> pixels = oneFramePixels(stored, frame);
    if (!pixels || single.insert(pixels.get(), true).bad())
        return std::nullopt;
    pixels.release();
    single.putAndInsertString(DCM_NumberOfFrames, "1");
    DcmElement* element = nullptr;
    Uint8* bytes = nullptr;
    if (single.chooseRepresentation(target, nullptr).bad() || single.findAndGetElement(DCM_PixelData, element).bad()
        || element->getUint8Array(bytes).bad() || bytes == nullptr || element->getLength() < frameBytes)
        return std::nullopt;
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), int(frameBytes));
}

// The plain attributes the decoder changed in its one-frame data set, changed alike in the header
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

// The head of Pixel Data of `length` bytes in the syntax, of the VR DCMTK gave the decoded frame.
QByteArray pixelDataHead(E_TransferSyntax target, DcmEVR vr, quint32 length)
{
    const bool big = target == EXS_BigEndianExplicit;
    QByteArray head = big ? QByteArrayLiteral("\x7F\xE0\x00\x10") : QByteArrayLiteral("\xE0\x7F\x10\x00");
    if (target != EXS_LittleEndianImplicit)
        head += QByteArray(DcmVR(vr).getValidVRName()) + QByteArray(2, '\0');
    char bytes[4];
    if (big)
        qToBigEndian(length, bytes);
    else
        qToLittleEndian(length, bytes);
    return head + QByteArray(bytes, 4);
}

bool writeHeader(DcmFileFormat& file, std::unique_ptr<DcmDataset> objectHeader, E_TransferSyntax target,
                 QIODevice& device)
{
    DcmFileFormat out(objectHeader.release(), OFFalse);
    DcmMetaInfo& meta = *out.getMetaInfo();
    DcmMetaInfo& stored = *file.getMetaInfo();
    for (unsigned long i = 0; i < stored.card(); ++i) {
        std::unique_ptr<DcmElement> clone(dynamic_cast<DcmElement*>(stored.getElement(i)->clone()));
        if (clone && meta.insert(clone.get(), true).good())
            clone.release();
    }
    // Borrowed: the stream writes to the device the caller owns.
    DcmQIODeviceOutputStream stream(QSharedPointer<QIODevice>(&device, [](QIODevice*) {}));
    out.transferInit();
    // As the whole object is written in the syntax: encapsulated pixel data needs undefined lengths.
    const E_EncodingType encoding = DcmXfer(target).isEncapsulated() ? EET_UndefinedLength : EET_ExplicitLength;
    const OFCondition written = out.write(stream, target, encoding, nullptr, EGL_recalcGL);
    out.transferEnd();
    return written.good();
}

// Each frame's decoded samples, in the syntax's byte order, after one Pixel Data head.
bool writeNative(DcmFileFormat& file, E_TransferSyntax target, QIODevice& device)
{
    DcmDataset& dataset = *file.getDataset();
    const E_TransferSyntax stored = dataset.getCurrentXfer();
    const quint64 frameBytes = FrameAnnouncement::decodedBytes(dataset);
    const quint64 length = frameBytes * quint64(PixelFrames::count(file));
    if (length > 0xFFFFFFF0ull)
        return false;
    const std::unique_ptr<DcmDataset> plain = header(dataset, false);
    bool written = true;
    DcmEVR vr = EVR_OB;
    QString error;
    const bool cut = PixelFrames::eachCompressedFrame(
        file,
        [&](int number, const QByteArray& frame) {
            DcmDataset single(*plain);
            const std::optional<QByteArray> samples = decoded(single, stored, target, frame, frameBytes);
            if (samples && number == 1) {
                std::unique_ptr<DcmDataset> objectHeader = header(dataset, true);
                takeChanges(single, *objectHeader);
                DcmElement* decodedPixels = nullptr;
                single.findAndGetElement(DCM_PixelData, decodedPixels);
                vr = decodedPixels->getVR();
                const QByteArray head = pixelDataHead(target, vr, quint32(length + (length & 1)));
                written
                    = writeHeader(file, std::move(objectHeader), target, device) && device.write(head) == head.size();
            }
            if (!written || !samples)
                return written = false;
            const QByteArray ordered = inByteOrder(*samples, target, vr);
            return written = device.write(ordered) == ordered.size();
        },
        error);
    if (written && (length & 1))
        written = device.write(QByteArray(1, '\0')) == 1;
    return cut && written;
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

std::optional<EncodedFrame> encoded(DcmDataset& single, E_TransferSyntax stored, E_TransferSyntax target,
                                    const QByteArray& frame)
{
    std::unique_ptr<DcmPixelData> pixels = oneFramePixels(stored, frame);
    if (!pixels || single.insert(pixels.get(), true).bad())
        return std::nullopt;
    DcmPixelData* inserted = pixels.release();
    single.putAndInsertString(DCM_NumberOfFrames, "1");
    if (TransferSyntaxConversion::convert(single, target).bad())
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

// The offset table's offsets, written over the zeros it was written with.
bool fillOffsetTable(QIODevice& device, qint64 tableAt, const std::vector<quint32>& offsets)
{
    QByteArray table;
    for (const quint32 offset : offsets) {
        char bytes[4];
        qToLittleEndian(offset, bytes);
        table += QByteArray(bytes, 4);
    }
    const qint64 end = device.pos();
    return device.seek(tableAt) && device.write(table) == table.size() && device.seek(end);
}

// Each frame encoded alone, its fragments written before the next is encoded, after the head of
// encapsulated Pixel Data and its offset table, filled once every frame's place is known.
bool writeEncapsulated(DcmFileFormat& file, E_TransferSyntax target, QIODevice& device)
{
    DcmDataset& dataset = *file.getDataset();
    const E_TransferSyntax stored = dataset.getCurrentXfer();
    const int frames = PixelFrames::count(file);
    const std::unique_ptr<DcmDataset> plain = header(dataset, false);
    bool written = true;
    bool tableFilled = false;
    qint64 tableAt = 0;
    std::vector<quint32> offsets;
    quint64 at = 0;
    QString error;
    const bool cut = PixelFrames::eachCompressedFrame(
        file,
        [&](int number, const QByteArray& frame) {
            DcmDataset single(*plain);
            const std::optional<EncodedFrame> frameEncoded = encoded(single, stored, target, frame);
            if (!frameEncoded)
                return written = false;
            if (number == 1) {
                std::unique_ptr<DcmDataset> objectHeader = header(dataset, true);
                takeChanges(single, *objectHeader);
                tableFilled = frameEncoded->tableFilled;
                const QByteArray head = QByteArrayLiteral("\xE0\x7F\x10\x00OB\x00\x00\xFF\xFF\xFF\xFF");
                const QByteArray table = pixelItem(QByteArray(tableFilled ? 4 * frames : 0, '\0'));
                written
                    = writeHeader(file, std::move(objectHeader), target, device) && device.write(head) == head.size();
                tableAt = device.pos() + 8;
                written = written && device.write(table) == table.size();
            }
            offsets.push_back(quint32(at));
            for (const QByteArray& fragment : frameEncoded->fragments) {
                const QByteArray item = pixelItem(fragment);
                at += quint64(item.size());
                written = written && device.write(item) == item.size();
            }
            return written && at <= 0xFFFFFFFFull;
        },
        error);
    const QByteArray end = pixelItem({}, "\xFE\xFF\xDD\xE0");
    written = cut && written && device.write(end) == end.size();
    return written && (!tableFilled || fillOffsetTable(device, tableAt, offsets));
}

}  // namespace

bool FrameByFrameDecoding::applies(DcmFileFormat& file, const QString& targetUid)
{
    DcmDataset& dataset = *file.getDataset();
    const DcmXfer stored(dataset.getCurrentXfer());
    const Uint16 bits = bitsAllocatedOf(dataset);
    const E_TransferSyntax target = syntaxOf(targetUid);
    if (!stored.isEncapsulated() || stored.getXfer() == target || !(isNative(target) || isEncodedAlike(target))
        || dataset.card() == 0 || dataset.getElement(dataset.card() - 1)->getTag() != DCM_PixelData
        || dataset.tagExists(DcmTagKey(0x7FE0, 0x0000)) || (bits != 8 && bits != 16 && bits != 32))
        return false;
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

bool FrameByFrameDecoding::write(DcmFileFormat& file, const QString& targetUid, QIODevice& device)
{
    const E_TransferSyntax target = syntaxOf(targetUid);
    return isNative(target) ? writeNative(file, target, device) : writeEncapsulated(file, target, device);
}
