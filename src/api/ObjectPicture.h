#pragma once

#include "dicom/render/FramePicture.h"
#include "http/ResponseData.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <optional>

// The pictures the data endpoints draw of stored objects: frame 0 scaled into a canvas and
// encoded. Pictures of objects without pixels are answered with an empty body.
class ObjectPicture {
public:
    // "image/<format>; charset=UTF-8".
    static QString contentType(const char* format);
    // The answer for a frame that was not drawn (500, or 200 with an empty body for an object
    // without pixels); nothing when it was drawn.
    static std::optional<Http::ResponseData> refusal(FramePicture::Outcome outcome, const char* format);
    // The image scaled into the size with its aspect ratio kept, drawn over black; null when it
    // can't be scaled (an empty size or image).
    static QImage scaled(const QImage& image, const QSize& size);
    // A canvas of the size in the colour with the image at its centre (halves toward zero).
    static QImage onCanvas(const QImage& image, const QSize& size, const QColor& colour);
    // 200 with the encoded picture; 500 when it can't be encoded.
    static Http::ResponseData encoded(const QImage& image, const char* format);
};
