#include "dicom/render/FrameImage.h"

#include <algorithm>
#include <limits>

namespace {

qint64 pixelCount(const DcmImageInfo& info)
{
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

bool isSingleBit(const DcmImageInfo& info)
{
    return info.samplesPerPixel == 1 && info.bitsAllocated == 1;
}

// XOR with an opaque colour: its negative for MONOCHROME1 images, the colour itself otherwise.
quint32 negativeMask(const DcmImageInfo& info)
{
    return info.monochrome1 ? 0x00FFFFFFu : 0u;
}

// Stored 8- or 16-bit words to modality values: masked to Bits Stored, signed when Pixel
// Representation says so, then rescaled by slope and intercept, so that a window (asked for, the
// object's own or its default one) means the same values whatever the sample depth. Kept whole
// (every stored value, the rescale's fractions), so that full-range images and parameter maps are
// windowed on what they hold.
class ModalityMapping {
public:
    explicit ModalityMapping(const DcmImageInfo& info) : wordCount(info.bitsAllocated == 8 ? 256 : 65536)
    {
        const int bitsStored
            = info.bitsStored > 0 && info.bitsStored <= info.bitsAllocated ? info.bitsStored : info.bitsAllocated;
        mask = (1u << bitsStored) - 1u;
        signBit = 1u << (bitsStored - 1);
        isSigned = info.pixelRepresentation != 0;
        slope = info.rescaleSlope == 0.0 ? 1.0 : info.rescaleSlope;
        intercept = info.rescaleIntercept;
    }

    double value(quint32 word) const
    {
        const quint32 stored = word & mask;
        const qint64 sample
            = isSigned && (stored & signBit) != 0 ? qint64(stored) - (qint64(mask) + 1) : qint64(stored);
        return double(sample) * slope + intercept;
    }

    int words() const { return wordCount; }

private:
    int wordCount = 0;
    quint32 mask = 0;
    quint32 signBit = 0;
    bool isSigned = false;
    double slope = 1.0;
    double intercept = 0.0;
};

// The modality value of each stored word, indexed by the word.
std::vector<double> modalityValues(const DcmImageInfo& info)
{
    const ModalityMapping mapping(info);
    std::vector<double> values(size_t(mapping.words()));
    for (int word = 0; word < mapping.words(); ++word)
        values[size_t(word)] = mapping.value(quint32(word));
    return values;
}

// The colour of each stored word: the colour of its modality value, its negative for MONOCHROME1
// (inverted after the window), so that drawing is one look-up per pixel. Words without a colour
// are black.
std::vector<quint32> wordColours(const FrameImage::ValueColours& valueColours, const DcmImageInfo& info)
{
    const std::vector<double> values = modalityValues(info);
    std::vector<quint32> colours = valueColours(values);
    colours.resize(values.size(), 0xFF000000u);
    const quint32 negative = negativeMask(info);
    for (quint32& colour : colours)
        colour ^= negative;
    return colours;
}

FrameImage::ValueColours paletteColours(const Palette& palette, const RenderWindow& window)
{
    return [&palette, &window](const std::vector<double>& values) { return palette.opaqueColours(values, window); };
}

// What the word colours of a grey frame depend on.
struct ColoursKey {
    Palette palette;
    RenderWindow window;
    quint16 bitsAllocated = 0;
    quint16 bitsStored = 0;
    qint32 pixelRepresentation = 0;
    double rescaleSlope = 0.0;
    double rescaleIntercept = 0.0;
    bool monochrome1 = false;

    ColoursKey(const Palette& palette, const RenderWindow& window, const DcmImageInfo& info)
        : palette(palette),
          window(window),
          bitsAllocated(info.bitsAllocated),
          bitsStored(info.bitsStored),
          pixelRepresentation(info.pixelRepresentation),
          rescaleSlope(info.rescaleSlope),
          rescaleIntercept(info.rescaleIntercept),
          monochrome1(info.monochrome1)
    {
    }

    bool operator==(const ColoursKey& other) const
    {
        return palette == other.palette && window == other.window && bitsAllocated == other.bitsAllocated
            && bitsStored == other.bitsStored && pixelRepresentation == other.pixelRepresentation
            && rescaleSlope == other.rescaleSlope && rescaleIntercept == other.rescaleIntercept
            && monochrome1 == other.monochrome1;
    }
};

// The word colours of the last grey frame drawn on this thread through a palette: the frames of a
// series are asked for with one window, and composing the table costs more than drawing a frame.
const std::vector<quint32>& keptWordColours(const Palette& palette, const RenderWindow& window,
                                            const DcmImageInfo& info)
{
    struct Kept {
        ColoursKey key;
        std::vector<quint32> colours;
    };
    thread_local std::optional<Kept> kept;
    const ColoursKey key(palette, window, info);
    if (!kept || !(kept->key == key))
        kept = Kept{key, wordColours(paletteColours(palette, window), info)};
    return kept->colours;
}

// Calls `visit` with each row number of a grey frame and its stored words (8 or 16 bits).
template <typename Visit>
void forEachRow(const QByteArray& pixels, const DcmImageInfo& info, Visit visit)
{
    const auto* bytes = reinterpret_cast<const quint8*>(pixels.constData());
    const auto* words = reinterpret_cast<const quint16*>(pixels.constData());
    for (int row = 0; row < info.rows; ++row) {
        const qint64 first = qint64(row) * info.columns;
        if (info.bitsAllocated == 8)
            visit(row, bytes + first);
        else
            visit(row, words + first);
    }
}

bool enoughBytes(const QByteArray& pixels, const DcmImageInfo& info)
{
    const qint64 bits = pixelCount(info) * info.samplesPerPixel * info.bitsAllocated;
    return pixelCount(info) > 0 && pixels.size() >= (bits + 7) / 8;
}

// Pictures up to this many bytes keep their memory on the thread for the next one of the same size.
constexpr qint64 keptCanvasBytes = 4 * 1024 * 1024;

// An opaque picture of the frame's size, its pixels written by `paint(QImage&)`. Fresh memory
// costs a page fault per 4 KiB page, more than drawing into it, so each thread draws into its last
// canvas again once the picture made from it is let go (while that picture is in use, a new canvas
// takes the place of the kept one).
template <typename Paint>
QImage painted(const DcmImageInfo& info, Paint paint)
{
    const QSize size(info.columns, info.rows);
    if (pixelCount(info) * 4 > keptCanvasBytes) {
        QImage image(size, QImage::Format_RGB32);
        if (!image.isNull())
            paint(image);
        return image;
    }
    thread_local QImage kept;
    if (kept.size() != size || !kept.isDetached())
        kept = QImage(size, QImage::Format_RGB32);
    if (!kept.isNull())
        paint(kept);
    return kept;
}

QImage drawGrey(const QByteArray& pixels, const DcmImageInfo& info, const std::vector<quint32>& colours)
{
    return painted(info, [&](QImage& image) {
        uchar* const bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        forEachRow(pixels, info, [&](int row, const auto* words) {
            auto* out = reinterpret_cast<quint32*>(bits + row * stride);
            for (int column = 0; column < info.columns; ++column)
                out[column] = colours[words[column]];
        });
    });
}

QImage drawColour(const QByteArray& pixels, const DcmImageInfo& info)
{
    return painted(info, [&](QImage& image) {
        uchar* const bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        const auto* rgb = reinterpret_cast<const quint8*>(pixels.constData());
        for (int row = 0; row < info.rows; ++row) {
            auto* out = reinterpret_cast<quint32*>(bits + row * stride);
            for (int column = 0; column < info.columns; ++column, rgb += 3)
                out[column] = 0xFF000000u | (quint32(rgb[0]) << 16) | (quint32(rgb[1]) << 8) | rgb[2];
        }
    });
}

// One bit a sample, the first in the lowest bit of a byte: 0 black, 1 white, the other way round
// for MONOCHROME1. A mask or a segment has no values to window, so the palette and the window
// don't apply.
QImage drawSingleBit(const QByteArray& pixels, const DcmImageInfo& info)
{
    const quint32 set = 0xFFFFFFFFu ^ negativeMask(info);
    const quint32 unset = 0xFF000000u ^ negativeMask(info);
    return painted(info, [&](QImage& image) {
        uchar* const bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        const auto* packed = reinterpret_cast<const quint8*>(pixels.constData());
        quint64 bit = 0;
        for (int row = 0; row < info.rows; ++row) {
            auto* out = reinterpret_cast<quint32*>(bits + row * stride);
            for (int column = 0; column < info.columns; ++column, ++bit)
                out[column] = (packed[bit / 8] >> (bit % 8)) & 1u ? set : unset;
        }
    });
}

// The frame through the word colours that `colours()` gives for grey samples; the other layouts
// need none.
template <typename Colours>
QImage drawFrame(const QByteArray& pixels, const DcmImageInfo& info, Colours colours)
{
    if (!enoughBytes(pixels, info))
        return QImage();
    if (isColour(info))
        return drawColour(pixels, info);
    if (isSingleBit(info))
        return drawSingleBit(pixels, info);
    if (isGrey(info))
        return drawGrey(pixels, info, colours());
    return QImage();
}

}  // namespace

QImage FrameImage::draw(const QByteArray& pixels, const DcmImageInfo& info, const ValueColours& colours)
{
    return drawFrame(pixels, info, [&] { return wordColours(colours, info); });
}

bool FrameImage::drawsLayout(const DcmImageInfo& info)
{
    return isGrey(info) || isColour(info) || isSingleBit(info);
}

QImage FrameImage::draw(const QByteArray& pixels, const DcmImageInfo& info, const Palette& palette,
                        const RenderWindow& window)
{
    return drawFrame(pixels, info,
                     [&]() -> const std::vector<quint32>& { return keptWordColours(palette, window, info); });
}

std::optional<RenderWindow> FrameImage::valueRange(const QByteArray& pixels, const DcmImageInfo& info)
{
    if (!isGrey(info) || !enoughBytes(pixels, info))
        return std::nullopt;
    const std::vector<double> values = modalityValues(info);
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    forEachRow(pixels, info, [&](int, const auto* words) {
        for (int column = 0; column < info.columns; ++column) {
            low = std::min(low, values[words[column]]);
            high = std::max(high, values[words[column]]);
        }
    });
    return RenderWindow::of((low + high) / 2.0, std::max(1.0, high - low));
}

RenderWindow FrameImage::ownWindow(const QByteArray& pixels, const DcmImageInfo& info)
{
    const RenderWindow own = RenderWindow::of(info.windowCenter, info.windowWidth);
    return own.isSet() ? own : valueRange(pixels, info).value_or(own);
}
