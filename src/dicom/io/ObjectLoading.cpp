#include "dicom/io/ObjectLoading.h"

#include "core/logging/LogStream.h"
#include "dicom/io/ConditionText.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicom/io/InflationGrant.h"
#include "dicom/io/SingleBitFrames.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QFile>
#include <QSet>

#include <algorithm>
#include <limits>
#include <optional>

namespace ObjectLoading {
namespace {

constexpr Uint32 objectLoadingMaxReadLength = 4096;

const QSet<QString>& loadableTransferSyntaxes()
{
    static const QSet<QString> syntaxes = [] {
        QSet<QString> uids{QStringLiteral("1.2.840.10008.1.2"),      QStringLiteral("1.2.840.10008.1.2.1"),
                           QStringLiteral("1.2.840.10008.1.2.2"),    QStringLiteral("1.2.840.10008.1.2.5"),
                           QStringLiteral("1.2.840.10008.1.2.1.99"), QStringLiteral("1.2.840.10008.1.2.4.70"),
                           QStringLiteral("1.2.840.10008.1.2.4.90"), QStringLiteral("1.2.840.10008.1.2.4.91"),
                           QStringLiteral("1.2.840.10008.1.2.4.80"), QStringLiteral("1.2.840.10008.1.2.4.81")};
        for (int process = 50; process <= 66; ++process)
            uids.insert(QStringLiteral("1.2.840.10008.1.2.4.%1").arg(process));
        return uids;
    }();
    return syntaxes;
}

// A copy of grey 16-bit values as v * slope + intercept in 16 bits, with the integer parts of both,
// written in one pass over the frame.
QByteArray rescaled(const QByteArray& pixels, const DcmImageInfo& info)
{
    const qint64 slope = info.rescaleSlope == 0.0f ? 1 : qint64(info.rescaleSlope);
    const qint64 intercept = info.rescaleIntercept == 0.0f ? 0 : qint64(info.rescaleIntercept);
    const qint64 count = qMin<qint64>(qint64(info.rows) * info.columns, pixels.size() / 2);
    QByteArray copy(pixels.size(), Qt::Uninitialized);
    const auto* from = reinterpret_cast<const qint16*>(pixels.constData());
    auto* to = reinterpret_cast<qint16*>(copy.data());
    for (qint64 i = 0; i < count; ++i)
        to[i] = static_cast<qint16>(static_cast<quint16>(from[i] * slope + intercept));
    std::copy(pixels.constBegin() + count * 2, pixels.constEnd(), copy.begin() + count * 2);
    return copy;
}

bool isGrey16(const DcmImageInfo& info)
{
    return info.samplesPerPixel == 1 && info.bitsAllocated == 16;
}

bool isSingleBit(const DcmImageInfo& info)
{
    return info.samplesPerPixel == 1 && info.bitsAllocated == 1;
}

bool isSupportedLayout(const DcmImageInfo& info)
{
    if (isGrey16(info) || isSingleBit(info)
        || (info.bitsAllocated == 8 && (info.samplesPerPixel == 1 || info.samplesPerPixel == 3)))
        return true;
    logWarn(LogModuleTag::ServerCore) << "loadObjectPixdata: Format not supported";
    return false;
}

qint32 framesToLoad(const DcmImageInfo& imageInfo, bool allFrames)
{
    return allFrames && imageInfo.numberOfFrames > 0 ? imageInfo.numberOfFrames : 1;
}

// The frames to decode: `count` of them from `first` (from 0).
struct FrameRange {
    qint32 first = 0;
    qint32 count = 1;
    // The pixel item where the first frame starts; 0 leaves it to the codec.
    quint32 firstFragment = 0;
};

DcmPixelData* pixelDataOf(DcmDataset& dataset)
{
    DcmElement* element = nullptr;
    const OFCondition status = dataset.findAndGetElement(DCM_PixelData, element);
    if (status.bad()) {
        logError(LogModuleTag::ServerCore)
            << "loadObjectPixdata: Cannot read pixeldata. Status = " << conditionText(status);
        return nullptr;
    }
    auto* pixels = dynamic_cast<DcmPixelData*>(element);
    if (!pixels)
        logError(LogModuleTag::ServerCore) << "loadObjectPixdata: Cannot cast pixdata";
    return pixels;
}

void logFrameSizeRefused()
{
    logError(LogModuleTag::ServerCore)
        << "loadObjectPixdata: Invalid frame size. It is not equal to the expected size or unknown";
}

// Frames of one bit a sample, packed without padding between them: each is cut out at its own bit
// and kept from bit 0 of its own bytes. Only native pixel data holds them.
bool cutSingleBitFrames(DcmDataset& dataset, DcmPixelData& pixels, DcmImageInfo& imageInfo,
                        QVector<QSharedPointer<DcmImageFrame>>& frames, FrameRange range)
{
    if (DcmXfer(dataset.getCurrentXfer()).isEncapsulated()) {
        logFrameSizeRefused();
        return false;
    }
    const quint64 frameBits = SingleBitFrames::frameBits(imageInfo.rows, imageInfo.columns, imageInfo.samplesPerPixel);
    frames.reserve(frames.size() + range.count);
    for (qint32 i = range.first; i < range.first + range.count; ++i) {
        std::optional<QByteArray> bits = SingleBitFrames::frame(pixels, frameBits, i);
        if (!bits) {
            logError(LogModuleTag::ServerCore) << "loadObjectPixdata: Error loading image frame number " << i;
            continue;
        }
        frames.append(QSharedPointer<DcmImageFrame>::create(DcmImageFrame{i, *bits, &imageInfo}));
    }
    return !frames.isEmpty();
}

// Decodes each frame into a buffer of its own that the decoder fills.
bool decodeByteFrames(DcmDataset& dataset, DcmPixelData& pixels, DcmImageInfo& imageInfo,
                      QVector<QSharedPointer<DcmImageFrame>>& frames, FrameRange range)
{
    const quint64 frameSize
        = quint64(imageInfo.samplesPerPixel * imageInfo.bitsAllocated / 8) * imageInfo.rows * imageInfo.columns;
    const quint64 bufferSize = frameSize + (frameSize & 1);
    Uint32 toolkitFrameSize = 0;
    if (bufferSize > quint64(std::numeric_limits<int>::max())
        || pixels.getUncompressedFrameSize(&dataset, toolkitFrameSize).bad() || toolkitFrameSize != frameSize) {
        logFrameSizeRefused();
        return false;
    }
    frames.reserve(frames.size() + range.count);
    Uint32 startFragment = range.firstFragment;
    for (qint32 i = range.first; i < range.first + range.count; ++i) {
        // The decoder writes every byte but the padding.
        QByteArray work(int(bufferSize), Qt::Uninitialized);
        if (bufferSize > frameSize)
            work[int(frameSize)] = '\0';
        OFString colorModel;
        if (pixels.getUncompressedFrame(&dataset, Uint32(i), startFragment, work.data(), Uint32(bufferSize), colorModel)
                .bad()) {
            logError(LogModuleTag::ServerCore) << "loadObjectPixdata: Error loading image frame number " << i;
            continue;
        }
        frames.append(QSharedPointer<DcmImageFrame>::create(DcmImageFrame{i, work, &imageInfo}));
    }
    return !frames.isEmpty();
}

// Decodes the frames of the range into `frames`; false when no frame decodes.
bool decodeFrames(DcmDataset& dataset, DcmImageInfo& imageInfo, QVector<QSharedPointer<DcmImageFrame>>& frames,
                  FrameRange range)
{
    DcmPixelData* pixels = pixelDataOf(dataset);
    if (!pixels)
        return false;
    if (imageInfo.bitsAllocated == 1)
        return cutSingleBitFrames(dataset, *pixels, imageInfo, frames, range);
    return decodeByteFrames(dataset, *pixels, imageInfo, frames, range);
}

}  // namespace

bool readDcmFileFormat(const QString& path, DcmFileFormat& fileFormat)
{
    auto file = QSharedPointer<QFile>::create(path);
    if (!file->open(QIODevice::ReadOnly)) {
        logError(LogModuleTag::ServerCore) << "readDcmFileFormat: Error loading file";
        return false;
    }
    DcmQIODeviceInputStream stream(file);
    fileFormat.transferInit();
    const OFCondition status = fileFormat.read(stream, EXS_Unknown, EGL_noChange, objectLoadingMaxReadLength);
    fileFormat.transferEnd();
    if (status.bad()) {
        logError(LogModuleTag::ServerCore) << "readDcmFileFormat: Error reading file: " << status.text();
        return false;
    }
    return true;
}

bool readGranted(const QString& path, DcmFileFormat& fileFormat, InflationGrant::Hold& inflation)
{
    std::optional<InflationGrant::Hold> granted = InflationGrant::take(path, path);
    if (!granted)
        return false;
    inflation = std::move(*granted);
    const bool read = readDcmFileFormat(path, fileFormat);
    // What is read here is all the reader holds.
    InflationGrant::passGate();
    return read;
}

bool isLoadableTransferSyntax(const QString& uid)
{
    return loadableTransferSyntaxes().contains(uid);
}

bool loadObjectPixdata(QByteArray& pixelData, DcmDataset& dataset, DcmImageInfo& imageInfo,
                       QVector<QSharedPointer<DcmImageFrame>>& frames, bool allFrames)
{
    if (!decodeFrames(dataset, imageInfo, frames, FrameRange{0, framesToLoad(imageInfo, allFrames)}))
        return false;
    const QByteArray& first = frames.first()->pixels;
    pixelData = isGrey16(imageInfo) ? rescaled(first, imageInfo) : first;
    return isSupportedLayout(imageInfo);
}

bool loadFrames(DcmDataset& dataset, DcmImageInfo& imageInfo, QVector<QSharedPointer<DcmImageFrame>>& frames,
                bool allFrames)
{
    return decodeFrames(dataset, imageInfo, frames, FrameRange{0, framesToLoad(imageInfo, allFrames)})
        && isSupportedLayout(imageInfo);
}

bool loadFrame(DcmDataset& dataset, DcmImageInfo& imageInfo, QVector<QSharedPointer<DcmImageFrame>>& frames,
               qint32 index, quint32 firstFragment)
{
    return decodeFrames(dataset, imageInfo, frames, FrameRange{index, 1, firstFragment})
        && isSupportedLayout(imageInfo);
}

}
