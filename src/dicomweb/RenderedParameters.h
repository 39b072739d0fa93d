#pragma once

#include "dicom/render/FrameRenderer.h"
#include "http/Request.h"

#include <QSize>
#include <QString>

#include <array>
#include <optional>

// The query of the rendered and thumbnail resources.
struct RenderedParameters {
    enum class WindowFunction { None, Linear, LinearExact, Sigmoid };

    // Larger canvases are refused, so that no request allocates an unbounded picture.
    static constexpr int maxSide = 4096;

    QString accept;  // tried before the Accept header
    ImageAnnotation::Kind annotation = ImageAnnotation::Kind::None;
    int quality = 100;
    // Height first, then width; all 0 when no viewport was given.
    std::array<int, 6> viewport{};
    double windowCenter = -1.0;
    double windowWidth = -1.0;
    WindowFunction windowFunction = WindowFunction::None;

    // Unknown keys and values that don't parse are ignored: "annotation" is "patient" or
    // "technique"; "quality" an unsigned number (100 otherwise); "viewport" 2 or 6 integers;
    // "window" two decimal numbers (centre, width) and "linear", "linear-exact" or "sigmoid".
    static RenderedParameters parse(const Http::Request& request);

    // 150 by 150 without a viewport, else its first two numbers; nothing when a side is negative
    // or above maxSide.
    std::optional<QSize> canvasSize() const;
    // The rendering these parameters ask for, on a canvas of the size, encoded in the format.
    RenderRequest renderRequest(const QSize& size, const QByteArray& format) const;
};
