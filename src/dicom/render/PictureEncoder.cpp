#include "dicom/render/PictureEncoder.h"

#include "core/AllocationBudget.h"
#include "dicom/render/FixedOutputBuffer.h"

#include <QImageWriter>

#include <algorithm>
#include <limits>

namespace {

// Headers, text chunks or comments, colour profiles.
constexpr quint64 headerBytes = 64ull << 10;

// The writer's own state beside its output: zlib's (some 256 KiB at Qt's level) and libpng's, or
// libjpeg's, some rows of the picture, and Qt's handler.
quint64 writerStateBytes(const QImage& image)
{
    return (1ull << 20) + 32 * quint64(image.bytesPerLine());
}

bool isPng(const QByteArray& format)
{
    return format.toLower() == "png";
}

// Bytes of a row as the PNG writer writes it, its filter byte included: grey in one byte, RGB
// without its filler.
quint64 pngRowBytes(const QImage& image, bool grey)
{
    if (grey)
        return quint64(image.width()) + 1;
    if (image.format() == QImage::Format_RGB32)
        return 3 * quint64(image.width()) + 1;
    return quint64(image.bytesPerLine()) + 1;
}

// The most the writer's output takes.
quint64 worstOutputBytes(const QImage& image, const QByteArray& format, bool grey)
{
    if (isPng(format)) {
        // Deflated at worst by zlib's stored blocks, and cut into chunks of 8 KiB.
        const quint64 raw = pngRowBytes(image, grey) * quint64(image.height());
        return raw + raw / 256 + headerBytes;
    }
    // JPEG at its worst: 6 bytes a pixel of blocks of 16 x 16, as for three full components.
    const quint64 padded = quint64((image.width() + 15) / 16 * 16) * quint64((image.height() + 15) / 16 * 16);
    return padded * 6 + headerBytes;
}

constexpr quint64 mostOutputBytes = quint64(std::numeric_limits<int>::max()) - 1;

// What the writer holds beside its output: its state, and the grey copy it writes from.
quint64 stateBytes(const QImage& image, bool grey)
{
    // A grey copy has rows of one byte a pixel, aligned to 4.
    const quint64 converted = grey ? quint64((image.width() + 3) / 4 * 4) * quint64(image.height()) : 0;
    return writerStateBytes(image) + converted;
}

// The output's size. Its worst for PNG: Qt's PNG writer leaves an array of rows allocated when a
// write fails, so a write must never fail. For JPEG, whose writer cleans up after a failed write,
// what the budget leaves beside the writer's state when that is less (encode() takes more when a
// picture needs it). Nothing when it doesn't fit.
std::optional<quint64> outputCapacity(const QImage& image, const QByteArray& format, bool grey)
{
    const quint64 state = stateBytes(image, grey);
    const quint64 worst = worstOutputBytes(image, format, grey);
    const quint64 least = isPng(format) ? worst : headerBytes;
    if (!AllocationBudget::fits(state + least))
        return std::nullopt;
    return std::min({worst, AllocationBudget::left() - state, mostOutputBytes});
}

// The image written into an output of `capacity` bytes; nothing, with the reason in `error`, when
// it can't be, and `full` when its output was too small.
std::optional<QByteArray> written(const QImage& image, const QByteArray& format, int quality, bool grey,
                                  quint64 capacity, QString& error, bool& full)
{
    FixedOutputBuffer output{qint64(capacity)};
    if (!output.openForWriting()) {
        error = QStringLiteral("no memory for its output");
        return std::nullopt;
    }
    bool done = false;
    {
        AllocationBudget::Unrefused unrefused;
        QImageWriter writer(&output, format);
        writer.setQuality(quality);
        done = writer.write(grey ? image.convertToFormat(QImage::Format_Grayscale8) : image);
        if (!done)
            error = writer.errorString();
    }
    full = output.full();
    if (!done)
        return std::nullopt;
    QByteArray bytes = output.written();
    if (bytes.isEmpty()) {
        error = QStringLiteral("the writer wrote nothing");
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<QByteArray> PictureEncoder::encode(const QImage& image, const QByteArray& format, int quality,
                                                 bool greyWhenGrey, QString& error)
{
    const bool grey = greyWhenGrey && image.allGray();
    const quint64 worstBytes = worstOutputBytes(image, format, grey);
    const std::optional<quint64> capacity = outputCapacity(image, format, grey);
    if (!capacity || (isPng(format) && *capacity < worstBytes)) {
        error = QStringLiteral("its writer doesn't fit the memory granted");
        return std::nullopt;
    }
    bool full = false;
    std::optional<QByteArray> bytes = written(image, format, quality, grey, *capacity, error, full);
    // A JPEG output took what the grant had left: a picture that needs more takes more from the
    // grant, as an allocation past it would, up to the writer's worst.
    const quint64 worst = std::min(worstBytes, mostOutputBytes);
    if (bytes || !full || *capacity >= worst || !AllocationBudget::fits(stateBytes(image, grey) + worst))
        return bytes;
    return written(image, format, quality, grey, worst, error, full);
}
