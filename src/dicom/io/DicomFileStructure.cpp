#include "dicom/io/DicomFileStructure.h"

#include "dicom/io/DataSetStructure.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace {

constexpr qint64 filePreambleBytes = 128;
constexpr qint64 fileChunkBytes = 256 * 1024;
constexpr uint16_t fileMetaGroup = 0x0002;
constexpr uint16_t fileTransferSyntaxElement = 0x0010;
// Real meta headers take a few hundred bytes. One past a MiB is refused.
constexpr qint64 fileHeadBytes = 64 * 1024;
constexpr qint64 fileMetaBytes = 1024 * 1024;

uint16_t fileLittle16(const QByteArray& bytes, qint64 at)
{
    return uint16_t(uint8_t(bytes[int(at)]) | (uint8_t(bytes[int(at + 1)]) << 8));
}

uint32_t fileLittle32(const QByteArray& bytes, qint64 at)
{
    return uint32_t(fileLittle16(bytes, at)) | (uint32_t(fileLittle16(bytes, at + 2)) << 16);
}

bool fileIsUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// Where the data set begins and how it is encoded, read from the preamble and the meta header
// (explicit VR little endian); without a meta header, DCMTK guesses the encoding from the first
// element as here.
struct FileDataSet {
    qint64 offset = 0;
    DataSetStructure::Encoding encoding = DataSetStructure::Encoding::ExplicitLittle;
};

std::optional<FileDataSet> fileDataSetIn(const QByteArray& head)
{
    qint64 at = head.size() >= filePreambleBytes + 4 && head.mid(int(filePreambleBytes), 4) == "DICM"
        ? filePreambleBytes + 4
        : 0;
    std::string transferSyntax;
    bool metaFound = false;
    while (at + 8 <= head.size() && fileLittle16(head, at) == fileMetaGroup) {
        metaFound = true;
        const uint16_t element = fileLittle16(head, at + 2);
        const bool longLength = DataSetStructure::hasLongLength(head[int(at + 4)], head[int(at + 5)]);
        const qint64 valueAt = at + (longLength ? 12 : 8);
        if (valueAt > head.size())
            return std::nullopt;
        const qint64 length = longLength ? fileLittle32(head, at + 8) : fileLittle16(head, at + 6);
        if (valueAt + length > head.size())
            return std::nullopt;
        if (element == fileTransferSyntaxElement)
            transferSyntax = head.mid(int(valueAt), int(length)).toStdString();
        at = valueAt + length;
    }
    if (at + 6 > head.size())
        return std::nullopt;
    FileDataSet dataSet;
    dataSet.offset = at;
    if (metaFound) {
        while (!transferSyntax.empty() && (transferSyntax.back() == '\0' || transferSyntax.back() == ' '))
            transferSyntax.pop_back();
        dataSet.encoding = DataSetStructure::encodingOf(transferSyntax);
    } else if (!fileIsUpper(head[int(at + 4)]) || !fileIsUpper(head[int(at + 5)])) {
        dataSet.encoding = DataSetStructure::Encoding::ImplicitLittle;
    }
    return dataSet;
}

// Peeks at the head of the file, and further when its meta header goes on past it.
std::optional<FileDataSet> fileDataSet(QIODevice& device)
{
    for (const qint64 headBytes : {fileHeadBytes, fileMetaBytes}) {
        const QByteArray head = device.peek(filePreambleBytes + 4 + headBytes);
        if (std::optional<FileDataSet> dataSet = fileDataSetIn(head))
            return dataSet;
    }
    return std::nullopt;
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

DicomFileStructure::Verdict deviceVerdict(QIODevice& device, uint64_t parsedLimit)
{
    const std::optional<FileDataSet> dataSet = fileDataSet(device);
    if (!dataSet && device.size() > filePreambleBytes + 4 + fileMetaBytes)
        return {QStringLiteral("the file's meta header is longer than %1 bytes").arg(fileMetaBytes), 0};
    if (!dataSet || !device.seek(dataSet->offset))
        return {};
    DataSetStructure::Options options;
    options.heldValueBytes = DicomFileStructure::loadedValueBytes;
    DataSetStructure structure(dataSet->encoding, options);
    QByteArray chunk;
    while (!(chunk = device.read(fileChunkBytes)).isEmpty()) {
        const bool followed = followChunk(structure, device, chunk);
        // A deflated data set that does not inflate is left to the parse to refuse.
        if (structure.fault() == DataSetStructure::Fault::Undecodable)
            return {};
        if (!followed || structure.parsedBytes() > parsedLimit)
            return {fileRefusalText(structure, parsedLimit), structure.parsedBytes()};
    }
    return {QString(), structure.parsedBytes()};
}

}  // namespace

DicomFileStructure::Verdict DicomFileStructure::check(const QString& path, uint64_t parsedLimit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return deviceVerdict(file, parsedLimit);
}

DicomFileStructure::Verdict DicomFileStructure::check(const QByteArray& content, uint64_t parsedLimit)
{
    QBuffer buffer;
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    return deviceVerdict(buffer, parsedLimit);
}
