#include "dicom/io/DicomFileStructure.h"

#include "dicom/io/DataSetStructure.h"
#include "dicom/io/DcmParserRules.h"

#include "core/ProcessStop.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcerror.h"
#include "dcmtk/dcmdata/dcistrmb.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cstdint>

namespace {

constexpr qint64 filePreambleBytes = 128;
constexpr qint64 fileChunkBytes = 256 * 1024;
constexpr const char* stoppingRefusal = "the server is stopping";
// Real meta headers take a few hundred bytes; DCMTK reads this much of one at most, so that nothing
// it nests there can reach a stack's end.
constexpr qint64 fileHeadBytes = 64 * 1024;
// The bytes DCMTK looks at to guess a data set's encoding, or whether a meta header goes on.
constexpr qint64 fileGuessBytes = 6;

// Where the data set begins and how it is encoded, as DCMTK's own meta header reader finds them
// (from the preamble, the meta header's group length, or its elements while they are of group
// 0002), and the SOP instance the meta header names; or why the file can't be followed surely.
struct FileDataSet {
    qint64 offset = 0;
    DataSetStructure::Encoding encoding = DataSetStructure::Encoding::ExplicitLittle;
    QString sopClassUid;
    QString sopInstanceUid;
    QString refusal;
};

QString fileMetaValue(DcmMetaInfo& meta, const DcmTagKey& key)
{
    OFString value;
    meta.findAndGetOFString(key, value);
    return QString::fromLatin1(value.c_str());
}

// A sequence in a meta header would let DCMTK find the transfer syntax in one of its items.
bool fileMetaIsFlat(DcmMetaInfo& meta)
{
    for (unsigned long at = 0; at < meta.card(); ++at) {
        if (!meta.getElement(at)->isLeaf())
            return false;
    }
    return true;
}

// The transfer syntax the meta header names as DCMTK's file reader takes it (only under VR UI, its
// whole value, all its values, as DCMTK's string reader gives it, padding stripped), or, where that
// is none DCMTK knows (or there is no meta header), the one DCMTK guesses from the data set's first
// bytes.
E_TransferSyntax fileSyntax(DcmMetaInfo& meta, const QByteArray& head, qint64 offset)
{
    DcmElement* named = nullptr;
    char* uid = nullptr;
    if (meta.findAndGetElement(DCM_TransferSyntaxUID, named).good() && named->ident() == EVR_UI
        && named->getString(uid).good() && uid) {
        const E_TransferSyntax syntax = DcmXfer(uid).getXfer();
        if (syntax != EXS_Unknown)
            return syntax;
    }
    const qint64 guessed = std::min<qint64>(fileGuessBytes, head.size() - offset);
    return DcmParserRules::detectedSyntax(reinterpret_cast<const unsigned char*>(head.constData() + offset),
                                          size_t(guessed));
}

FileDataSet fileRefused(const QString& refusal)
{
    FileDataSet dataSet;
    dataSet.refusal = refusal;
    return dataSet;
}

// Reads the meta header from the head of the file with DCMTK's own reader.
FileDataSet fileDataSet(QIODevice& device)
{
    const QByteArray head = device.peek(filePreambleBytes + 4 + fileHeadBytes);
    const bool whole = head.size() == device.size();
    DcmInputBufferStream stream;
    stream.setBuffer(head.constData(), head.size());
    if (whole)
        stream.setEos();
    DcmMetaInfo meta;
    meta.transferInit();
    const OFCondition read = meta.read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    meta.transferEnd();
    const qint64 offset = qint64(stream.tell());
    if (!whole && (read == EC_StreamNotifyClient || offset + fileGuessBytes > head.size()))
        return fileRefused(QStringLiteral("the file's meta header is longer than %1 bytes").arg(fileHeadBytes));
    if (read.bad() || !fileMetaIsFlat(meta))
        return fileRefused(QStringLiteral("the file's meta header does not parse"));
    FileDataSet dataSet;
    dataSet.offset = offset;
    dataSet.encoding = DataSetStructure::encodingOf(fileSyntax(meta, head, offset));
    dataSet.sopClassUid = fileMetaValue(meta, DCM_MediaStorageSOPClassUID);
    dataSet.sopInstanceUid = fileMetaValue(meta, DCM_MediaStorageSOPInstanceUID);
    if (dataSet.encoding == DataSetStructure::Encoding::Unsupported)
        dataSet.refusal = QStringLiteral("the data set's transfer syntax is not supported");
    return dataSet;
}

QString fileRefusalText(const DataSetStructure& structure, uint64_t parsedLimit)
{
    if (structure.fault() != DataSetStructure::Fault::None)
        return QStringLiteral("the data set holds ")
            + QString::fromStdString(DataSetStructure::faultText(structure.fault()));
    return QStringLiteral("the data set would take more than %1 bytes parsed").arg(parsedLimit);
}

// Follows the chunk; the rest of a value it ends in is sought over, not read (the pixel data of a
// large image).
bool followChunk(DataSetStructure& structure, QIODevice& device, const QByteArray& chunk)
{
    if (!structure.feed(reinterpret_cast<const unsigned char*>(chunk.constData()), size_t(chunk.size())))
        return false;
    const uint64_t rest = structure.skippableValue();
    if (rest > 0 && device.seek(device.pos() + qint64(std::min<uint64_t>(rest, INT64_MAX))))
        structure.skipValue();
    return true;
}

DicomFileStructure::Verdict deviceVerdict(QIODevice& device, uint64_t parsedLimit, uint64_t loadedValues)
{
    const FileDataSet dataSet = fileDataSet(device);
    DicomFileStructure::Verdict verdict;
    verdict.sopClassUid = dataSet.sopClassUid;
    verdict.sopInstanceUid = dataSet.sopInstanceUid;
    verdict.refusal = dataSet.refusal;
    if (!verdict.refusal.isEmpty())
        return verdict;
    if (!device.seek(dataSet.offset)) {
        verdict.refusal = QStringLiteral("the file can't be read: ") + device.errorString();
        return verdict;
    }
    DataSetStructure::Options options;
    options.heldValueBytes = loadedValues;
    DataSetStructure structure(dataSet.encoding, options);
    QByteArray chunk;
    while (!(chunk = device.read(fileChunkBytes)).isEmpty()) {
        // A stop ends the check within a chunk: a set of millions of elements takes minutes.
        if (ProcessStop::begun()) {
            verdict.refusal = QString::fromLatin1(stoppingRefusal);
            verdict.stopped = true;
            return verdict;
        }
        const bool followed = followChunk(structure, device, chunk);
        verdict.parsedBytes = structure.parsedBytes();
        if (!followed || structure.parsedBytes() > parsedLimit) {
            verdict.refusal = fileRefusalText(structure, parsedLimit);
            return verdict;
        }
    }
    if (!structure.finish())
        verdict.refusal = fileRefusalText(structure, parsedLimit);
    return verdict;
}

}  // namespace

DicomFileStructure::Verdict DicomFileStructure::check(const QString& path, uint64_t parsedLimit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return deviceVerdict(file, parsedLimit, loadedValueBytes);
}

DicomFileStructure::Verdict DicomFileStructure::check(const QByteArray& content, uint64_t parsedLimit,
                                                      uint64_t loadedValues)
{
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    return deviceVerdict(buffer, parsedLimit, loadedValues);
}
