#pragma once

#include "dicom/render/FramePicture.h"
#include "http/ResponseData.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

#include <optional>

// The pictures the data endpoints draw of stored objects: frame 0 scaled into a canvas and
// encoded, each step within the grant the picture runs under (FrameRenderer::drawnStep,
// PictureEncoder). Pictures of objects without pixels are answered with an empty body.
class ObjectPicture {
public:
    // "image/<format>; charset=UTF-8".
    static QString contentType(const char* format);
    // The answer for a frame that was not drawn (500, 503 when the pixel memory had no room, or 200
    // with an empty body for an object without pixels); nothing when it was drawn.
    static std::optional<Http::ResponseData> refusal(FramePicture::Outcome outcome, const char* format);
    // The image scaled into the size with its aspect ratio kept, drawn over black; null when it
    // can't be scaled (an empty size or image, or no room within the grant).
    static QImage scaled(const QImage& image, const QSize& size);
    // A canvas of the size in the colour with the image at its centre (halves toward zero); null
    // when it has no room within the grant.
    static QImage onCanvas(const QImage& image, const QSize& size, const QColor& colour);
    // The picture encoded in the format; nothing (logged) when it can't be.
    static std::optional<QByteArray> encode(const QImage& image, const char* format);
    // 200 with the encoded picture.
    static Http::ResponseData answer(const QByteArray& bytes, const char* format);
};
