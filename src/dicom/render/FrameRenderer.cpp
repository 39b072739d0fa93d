/*
 * Draws one frame of an object as a request asks and encodes it. renderThumbnail() loads frames
 * when the object holds none and continues as renderFrame() for frame 0; renderFrame() makes the
 * checks that need no picture, takes a lease of pixel memory and runs drawn() within it. There the
 * frame is coloured, annotated, cropped, fitted onto a canvas and encoded, in that order. The
 * drawing steps announce their bytes to AllocationBudget before they allocate, and a null image or
 * false from one of them ends the chain.
 */
#include "dicom/render/FrameRenderer.h"

#include "core/logging/LogStream.h"
#include "core/AllocationBudget.h"
#include "dicom/render/FrameImage.h"
#include "dicom/render/PictureEncoder.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <functional>

namespace {

using FrameRendererOutcome = RenderedImage::Outcome;

RenderedImage frameRendererFailed(FrameRendererOutcome outcome)
{
    return RenderedImage{outcome, QByteArray()};
}

// Searches by the frame's number, since its place in the list needn't equal it. The pointer is
// borrowed from the object's shared one and lasts as long as the object keeps that frame; null
// when no such frame is held.
const DcmImageFrame* frameAt(const DicomObject& object, int index)
{
    const auto found
        = std::find_if(object.frames.cbegin(), object.frames.cend(),
                       [index](const QSharedPointer<DcmImageFrame>& frame) { return frame->number == index; });
    return found == object.frames.cend() ? nullptr : found->data();
}

RenderWindow windowFor(const RenderRequest& request, const DcmImageFrame& frame, const DcmImageInfo& info)
{
    // The request's window wins. Otherwise the object's own is used, and only without that is the
    // whole frame scanned for its value range.
    return request.window.isSet() ? request.window : FrameImage::ownWindow(frame.pixels, info);
}

// Qt's PNG writer takes its zlib level from the quality, as (100 - quality) × 9 / 91: 100 would
// store the pixels uncompressed, 80 is level 1, which makes a grey 512 × 512 picture 5 to 8 times
// smaller at about the cost of not compressing; higher levels save another 15 to 25 % at twice the
// time or more.
constexpr int pngWriterQuality = 80;

bool isPng(const RenderRequest& request)
{
    return request.format.toLower() == "png";
}

std::optional<QByteArray> encode(const QImage& image, const RenderRequest& request)
{
    // The asked quality is a lossy encoder's; PNG is lossless and always compressed alike. A grey
    // picture is written in PNG with one sample a pixel, a third of the colour one's data.
    const bool png = isPng(request);
    QString error;
    std::optional<QByteArray> bytes
        = PictureEncoder::encode(image, request.format, png ? pngWriterQuality : request.quality, png, error);
    if (!bytes)
        logError(LogModuleTag::Wado) << "FrameRenderer: the picture can't be encoded as "
                                     << QString::fromLatin1(request.format) << ": " << error;
    return bytes;
}

// Beside the pictures a step of drawing makes, what Qt's painter and its fonts allocate.
constexpr quint64 paintingBytes = 1ull << 20;

quint64 pictureBytesOf(const QSize& size)
{
    return FrameRenderer::pictureBytesOf(size.width(), size.height());
}

QImage drawnStep(quint64 bytes, const std::function<QImage()>& step)
{
    return FrameRenderer::drawnStep(bytes, step);
}

// The frame drawn as the request asks, encoded.
RenderedImage drawn(const DicomObject& object, const DcmImageFrame& frame, int index, const RenderRequest& request)
{
    const DcmImageInfo& info = object.imageInfo;
    QImage image = drawnStep(pictureBytesOf(QSize(info.columns, info.rows)), [&] {
        return FrameImage::draw(frame.pixels, info, request.palette, windowFor(request, frame, info));
    });
    if (image.isNull()) {
        logError(LogModuleTag::Wado) << "FrameRenderer: frame " << index << " of " << object.sopInstanceUid
                                     << " has a pixel layout that is not drawn";
        return frameRendererFailed(FrameRendererOutcome::Failed);
    }
    // Annotated at the frame's own size, before cropping and scaling, so the annotation is cut and
    // scaled along with the pixels.
    if (!FrameRenderer::paintedStep([&] { ImageAnnotation::draw(image, object, request.annotation); }))
        return frameRendererFailed(FrameRendererOutcome::Failed);
    if (request.region) {
        image = drawnStep(quint64(image.sizeInBytes()),
                          [&] { return FrameRenderer::cropToRegion(image, *request.region); });
        if (image.isNull())
            return frameRendererFailed(FrameRendererOutcome::Failed);
    }
    // Without a usable size in the request the picture keeps the size it has now, after any crop,
    // and the scaling is skipped.
    const QSize size = request.size.width() > 0 && request.size.height() > 0 ? request.size : image.size();
    if (size != image.size()) {
        // Scaled, then drawn on black unless opaque; on a canvas unless it covers it.
        const QImage scaled = FrameRenderer::scaledStep(image, size);
        if (scaled.isNull())
            return frameRendererFailed(FrameRendererOutcome::Failed);
        // The same test as in centeredOnCanvas(), which then returns the picture itself, so
        // nothing is charged. A 512 × 512 frame asked for at 256 × 256 covers; asked for at 400 ×
        // 200 it becomes 200 × 200 and needs a canvas of 400 × 200 × 4 = 320,000 bytes.
        const bool covers = scaled.size() == size && scaled.format() == QImage::Format_RGB32;
        image = drawnStep(covers ? 0 : pictureBytesOf(size),
                          [&] { return FrameRenderer::centeredOnCanvas(scaled, size, QColor(Qt::black)); });
        if (image.isNull())
            return frameRendererFailed(FrameRendererOutcome::Failed);
    }
    const std::optional<QByteArray> bytes = encode(image, request);
    return bytes ? RenderedImage{FrameRendererOutcome::Rendered, *bytes}
                 : frameRendererFailed(FrameRendererOutcome::Failed);
}

}  // namespace

std::optional<FrameRendererOutcome> FrameRenderer::nothingToDraw(const DicomObject& object)
{
    if (!object.holdsPixelData)
        return FrameRendererOutcome::NoPixelData;
    // Until the image facts are loaded their fields are zero, which drawsLayout() would take for a
    // layout not drawn; hence the flag is tested first.
    if (object.imageInfoLoaded && !FrameImage::drawsLayout(object.imageInfo))
        return FrameRendererOutcome::Undrawable;
    return std::nullopt;
}

RenderedImage FrameRenderer::renderFrame(const DicomObject& object, int index, const RenderRequest& request)
{
    if (const std::optional<FrameRendererOutcome> nothing = nothingToDraw(object))
        return frameRendererFailed(*nothing);
    const DcmImageInfo& info = object.imageInfo;
    // An object that gives no frame count has 0 here and is still taken to have one frame, so
    // index 0 passes.
    if (index < 0 || index >= std::max(1, info.numberOfFrames))
        return frameRendererFailed(FrameRendererOutcome::NoSuchFrame);
    const DcmImageFrame* frame = frameAt(object, index);
    // A frame that exists by number but has no pixels here was either refused for decoding, and
    // then the refusal is the answer, or failed for another reason.
    if (!frame || frame->pixels.isEmpty())
        return frameRendererFailed(object.pixelRefusal ? refusedOutcome(*object.pixelRefusal)
                                                       : FrameRendererOutcome::Failed);
    // The memory of the whole system is checked before the process's own grant is asked for; the
    // two give different outcomes, NoMemory and NoRoom.
    if (!info.hasMemoryForFrame())
        return frameRendererFailed(FrameRendererOutcome::NoMemory);
    const PixelAdmission::Admitted room = PixelAdmission::picture(pictureBytes(info, request), object.sopInstanceUid);
    if (!room)
        return frameRendererFailed(refusedOutcome(room.refusal));
    RenderedImage rendered = frameRendererFailed(FrameRendererOutcome::Failed);
    const PixelAdmission::Ran ran = PixelAdmission::within(*room.lease, object.sopInstanceUid,
                                                           [&] { rendered = drawn(object, *frame, index, request); });
    // A refused run overrides whatever drawn() left in `rendered`, which would otherwise tell a
    // plain Failed for lack of memory.
    if (!ran)
        return frameRendererFailed(refusedOutcome(*ran.refusal));
    return rendered;
}

RenderedImage FrameRenderer::renderThumbnail(DicomObject& object, const RenderRequest& request)
{
    if (object.frames.isEmpty() && !object.loadFrames(false)) {
        // Objects with nothing to show are sorted out first and without a log entry, as are
        // refusals; only a load that neither explains is logged as an error of the file.
        if (const std::optional<FrameRendererOutcome> nothing = nothingToDraw(object))
            return frameRendererFailed(*nothing);
        if (object.pixelRefusal)
            return frameRendererFailed(refusedOutcome(*object.pixelRefusal));
        logWarn(LogModuleTag::ServerCore)
            << "makeThumbnailWithKeepingAspectRatio: error loading file: " << object.filePath();
        return frameRendererFailed(FrameRendererOutcome::Failed);
    }
    return renderFrame(object, 0, request);
}

RenderedImage::Outcome FrameRenderer::refusedOutcome(PixelAdmission::Refusal refusal)
{
    switch (refusal) {
    case PixelAdmission::Refusal::Unfit:
        return FrameRendererOutcome::Unfit;
    case PixelAdmission::Refusal::Overspent:
        return FrameRendererOutcome::Overspent;
    case PixelAdmission::Refusal::NoRoom:
        break;
    }
    return FrameRendererOutcome::NoRoom;
}

quint64 FrameRenderer::pictureBytes(const DcmImageInfo& info, const RenderRequest& request)
{
    // Both sides must be positive, or the canvas counts as 0 × 0: a negative side cast to quint64
    // would become a huge one.
    const QSize canvas = request.size.width() > 0 && request.size.height() > 0 ? request.size : QSize(0, 0);
    return PixelAdmission::pictureBytes(info.rows, info.columns, quint64(canvas.height()), quint64(canvas.width()));
}

quint64 FrameRenderer::pictureBytesOf(int width, int height)
{
    // Four bytes a pixel, as in Format_RGB32. The sides are widened before multiplying, so large
    // ones don't overflow an int, and negative ones count as 0; 512 × 512 gives 1,048,576.
    return 4 * quint64(std::max(width, 0)) * quint64(std::max(height, 0));
}

QImage FrameRenderer::drawnStep(quint64 pictureBytes, const std::function<QImage()>& step)
{
    // Starts null, so a step that the budget doesn't let through looks to callers like one that
    // failed to draw.
    QImage image;
    AllocationBudget::runUnrefused(pictureBytes + paintingBytes, [&] { image = step(); });
    return image;
}

bool FrameRenderer::paintedStep(const std::function<void()>& paint)
{
    return AllocationBudget::runUnrefused(paintingBytes, paint);
}

QImage FrameRenderer::scaledStep(const QImage& image, const QSize& size)
{
    // Scaled, then copied onto black unless opaque.
    const int copies = image.format() == QImage::Format_RGB32 ? 1 : 2;
    // Must follow the same aspect rule as scaledOnBlack(), or the charge would not match the
    // picture made: 1024 × 768 into 512 × 512 gives 512 × 384, 786,432 bytes, and twice that when
    // a copy onto black is needed.
    const QSize scaled = image.size().scaled(size, Qt::KeepAspectRatio);
    return drawnStep(copies * pictureBytesOf(scaled.width(), scaled.height()),
                     [&] { return scaledOnBlack(image, size); });
}

QImage FrameRenderer::scaledOnBlack(const QImage& image, const QSize& size)
{
    const QImage scaled = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // An opaque picture is what it would be on black.
    if (scaled.isNull() || scaled.format() == QImage::Format_RGB32)
        return scaled;
    QImage onBlack(scaled.size(), QImage::Format_RGB32);
    onBlack.fill(Qt::black);
    // The painter is a temporary, so it has ended by the next line and the picture is returned
    // with no painter active on it.
    QPainter(&onBlack).drawImage(0, 0, scaled);
    return onBlack;
}

QImage FrameRenderer::centeredOnCanvas(const QImage& image, const QSize& size, const QColor& colour)
{
    // An opaque picture of the canvas's size covers all of it.
    if (image.size() == size && image.format() == QImage::Format_RGB32)
        return image;
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(colour);
    // The offsets centre the picture: 200 × 200 on 400 × 200 is drawn at x = 200 - 100 = 100, y =
    // 0, leaving bars of 100 columns in the canvas colour on both sides.
    QPainter(&canvas).drawImage(size.width() / 2 - image.width() / 2, size.height() / 2 - image.height() / 2, image);
    return canvas;
}

QImage FrameRenderer::cropToRegion(const QImage& image, const QRectF& region)
{
    const double w = image.width();
    const double h = image.height();
    // The region is in fractions of the picture, cut down to whole pixels: a left edge of 0.25 on
    // 512 columns is column 128.
    const QPoint topLeft(int(region.left() * w), int(region.top() * h));
    const QPoint bottomRight(int(region.right() * w), int(region.bottom() * h));
    return image.copy(QRect(topLeft, bottomRight));
}
