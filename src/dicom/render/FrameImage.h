#pragma once

#include "dicom/render/DcmImageInfo.h"
#include "dicom/render/Palette.h"
#include "dicom/render/RenderWindow.h"

#include <QByteArray>
#include <QImage>

#include <functional>
#include <optional>
#include <vector>

// One decoded frame turned into an opaque picture of its own size.
class FrameImage {
public:
    // The colours of modality values, one per value in their order (Palette::opaqueColours, say).
    using ValueColours = std::function<std::vector<quint32>(const std::vector<double>& values)>;

    // Grey samples (8 or 16 bits allocated, one sample) are coloured by their modality values:
    // masked to Bits Stored, signed when Pixel Representation says so, then rescaled by slope and
    // intercept, fractions kept; a MONOCHROME1 image takes the negative of the value's colour (its
    // lowest values white). Colour samples (three of 8 bits, interleaved) are copied. Samples of one
    // bit (packed, DcmImageFrame) are black for 0 and white for 1 (MONOCHROME1: white for 0),
    // without the colours. A null image for any other layout or too few bytes.
    static QImage draw(const QByteArray& pixels, const DcmImageInfo& info, const ValueColours& colours);
    // Whether draw() takes frames of the image's sample layout.
    static bool drawsLayout(const DcmImageInfo& info);
    // The same through the palette over the window. Each thread keeps the colours of every stored
    // word of its last grey frame, for the next frame with the same palette, window and sample layout.
    static QImage draw(const QByteArray& pixels, const DcmImageInfo& info, const Palette& palette,
                       const RenderWindow& window);

    // The smallest and largest modality values of a grey frame as a window; nothing for colour
    // frames and other layouts. For objects that name no window of their own.
    static std::optional<RenderWindow> valueRange(const QByteArray& pixels, const DcmImageInfo& info);
    // The object's own window, or without one its frame's value range.
    static RenderWindow ownWindow(const QByteArray& pixels, const DcmImageInfo& info);
};
