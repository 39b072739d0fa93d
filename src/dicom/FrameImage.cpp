/*
 * Turns one frame of raw pixel data into an RGB32 picture, or finds the window that spans a grey
 * frame's values. For grey frames every possible stored word is mapped to its modality value once,
 * so the work per pixel is a look-up. Drawing and range finding share that mapping, so a window
 * from valueRange is in the same units that draw looks up in its table.
 */
#include "dicom/FrameImage.h"

#include "dicom/Palette.h"

#include <algorithm>
#include <cmath>

namespace {

qint64 pixelCount(const DcmImageInfo& info)
{
    // Widened before multiplying, as 65535 x 65535 does not fit a 32-bit int.
    return qint64(info.rows) * info.columns;
}

bool isGrey(const DcmImageInfo& info)
{
    return info.samplesPerPixel == 1 && (info.bitsAllocated == 8 || info.bitsAllocated == 16);
}

bool isColour(const DcmImageInfo& info)
{
    return info.samplesPerPixel == 3 && info.bitsAllocated == 8;
}

// The modality value of each stored sample, indexed by the stored 8- or 16-bit word.
std::vector<int> modalityValues(const DcmImageInfo& info)
{
    const int words = info.bitsAllocated == 8 ? 256 : 65536;
    // A bits-stored value of 0 or above the allocated bits falls back to the whole word, which
    // also keeps the shifts below within range.
    const int bitsStored
        = info.bitsStored > 0 && info.bitsStored <= info.bitsAllocated ? info.bitsStored : info.bitsAllocated;
    const quint32 mask = (1u << bitsStored) - 1u;
    const quint32 signBit = 1u << (bitsStored - 1);
    const bool rescaled = info.bitsAllocated == 16;
    // Only 16-bit frames are rescaled. A slope of 0 counts as 1, as it would otherwise map every
    // word to the intercept.
    const double slope = !rescaled || info.rescaleSlope == 0.0f ? 1.0 : double(info.rescaleSlope);
    const double intercept = rescaled ? double(info.rescaleIntercept) : 0.0;
    std::vector<int> values(size_t(words), 0);
    for (int word = 0; word < words; ++word) {
        const quint32 stored = quint32(word) & mask;
        // Extends the sign by hand: with 12 bits stored the mask is 4095, and the signed word
        // 0xFFF becomes 4095 - 4096 = -1.
        const qint64 sample = info.pixelRepresentation != 0 && (stored & signBit) != 0
            ? qint64(stored) - (qint64(mask) + 1)
            : qint64(stored);
        const double value = std::floor(double(sample) * slope + intercept);
        // The clamp bounds the index that draw forms by adding Palette::sampleOffset, which is not
        // checked again there.
        values[size_t(word)] = int(std::clamp(value, -32768.0, 32767.0));
    }
    return values;
}

// Calls `visit` with each row number of a grey frame and its stored words (8 or 16 bits).
template <typename Visit>
void forEachRow(const QByteArray& pixels, const DcmImageInfo& info, Visit visit)
{
    const auto* bytes = reinterpret_cast<const quint8*>(pixels.constData());
    const auto* words = reinterpret_cast<const quint16*>(pixels.constData());
    for (int row = 0; row < info.rows; ++row) {
        // Counted in samples, not bytes, so it suits both pointers: row 2 of 512 columns starts at
        // word 1024.
        const qint64 first = qint64(row) * info.columns;
        if (info.bitsAllocated == 8)
            visit(row, bytes + first);
        else
            visit(row, words + first);
    }
}

bool enoughBytes(const QByteArray& pixels, const DcmImageInfo& info)
{
    // The row loops read without bounds checks and rely on this test. A 512 x 512 grey frame of 16
    // bits needs 524288 bytes; extra bytes at the end do no harm.
    return pixelCount(info) > 0 && pixels.size() >= pixelCount(info) * info.samplesPerPixel * info.bitsAllocated / 8;
}

}  // namespace

QImage FrameImage::draw(const QByteArray& pixels, const DcmImageInfo& info, const std::vector<quint32>& table)
{
    if ((!isGrey(info) && !isColour(info)) || !enoughBytes(pixels, info) || table.size() != size_t(Palette::tableSize))
        return QImage();
    QImage image(info.columns, info.rows, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const auto line = [bits, stride](int row) { return reinterpret_cast<quint32*>(bits + row * stride); };
    if (isColour(info)) {
        // Colour samples must lie interleaved as red, green, blue without row padding; the table
        // does not affect them.
        const auto* rgb = reinterpret_cast<const quint8*>(pixels.constData());
        for (int row = 0; row < info.rows; ++row) {
            quint32* out = line(row);
            for (int column = 0; column < info.columns; ++column, rgb += 3)
                out[column] = 0xFF000000u | (quint32(rgb[0]) << 16) | (quint32(rgb[1]) << 8) | rgb[2];
        }
        return image;
    }
    // One look-up per pixel: the table is composed once with the stored-word to value mapping.
    const std::vector<int> values = modalityValues(info);
    std::vector<quint32> colours(values.size());
    for (size_t word = 0; word < values.size(); ++word)
        colours[word] = table[size_t(values[word] + Palette::sampleOffset)];
    forEachRow(pixels, info, [&](int row, const auto* words) {
        quint32* out = line(row);
        for (int column = 0; column < info.columns; ++column)
            out[column] = colours[words[column]];
    });
    return image;
}

std::optional<RenderWindow> FrameImage::valueRange(const QByteArray& pixels, const DcmImageInfo& info)
{
    if (!isGrey(info) || !enoughBytes(pixels, info))
        return std::nullopt;
    const std::vector<int> values = modalityValues(info);
    // The limits start reversed so that the first pixel sets both; enoughBytes has already ruled
    // out a frame without pixels.
    int low = 32767;
    int high = -32768;
    forEachRow(pixels, info, [&](int, const auto* words) {
        for (int column = 0; column < info.columns; ++column) {
            low = std::min(low, values[words[column]]);
            high = std::max(high, values[words[column]]);
        }
    });
    // Values from -100 to 300 give centre 100 and width 400. A flat frame gets width 1 instead of
    // 0.
    return RenderWindow::of((double(low) + high) / 2.0, std::max(1.0, double(high) - low));
}
