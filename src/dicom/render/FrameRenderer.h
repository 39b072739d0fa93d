#pragma once

#include "dicom/codec/PixelAdmission.h"
#include "dicom/records/DicomObject.h"
#include "dicom/render/ImageAnnotation.h"
#include "dicom/render/Palette.h"
#include "dicom/render/RenderWindow.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>

#include <functional>
#include <optional>

// How a frame is turned into an encoded picture.
struct RenderRequest {
    QSize size;  // of the answer's canvas; a 0 side keeps the frame's own size
    ImageAnnotation::Kind annotation = ImageAnnotation::Kind::None;
    RenderWindow window;  // the object's own window when not set
    Palette palette = Palette::greyLevel();
    QByteArray format = "jpeg";  // a Qt image format name
    int quality = 100;
    std::optional<QRectF> region;  // fractions of the frame, cut out before scaling
};

// What came of a rendering; the bytes only when rendered. NoPixelData: the object's file holds no
// Pixel Data (a report, a waveform, a plan, a document), so there is nothing to draw. Undrawable:
// its samples are in a layout the renderer doesn't draw (FrameImage::drawsLayout). Unfit, NoRoom
// and Overspent: its frames were refused for decoding (PixelAdmission::Refusal), or the picture
// found no room in the process's pixel memory, or needed more than one request may hold.
struct RenderedImage {
    enum class Outcome { Rendered, NoSuchFrame, NoMemory, NoPixelData, Undrawable, Unfit, NoRoom, Overspent, Failed };
    Outcome outcome = Outcome::Failed;
    QByteArray bytes;
};

// Renders frames of stored objects: through the palette and window onto black, annotated,
// cropped, scaled with the aspect ratio kept and centred on a black canvas of the asked size,
// then encoded. Runs on the caller's thread.
class FrameRenderer {
public:
    // Frame `index` (from 0) of an object whose frames are loaded (DicomObject::loadFrames).
    static RenderedImage renderFrame(const DicomObject& object, int index, const RenderRequest& request);
    // The first frame, loading it when the object holds no frame yet.
    static RenderedImage renderThumbnail(DicomObject& object, const RenderRequest& request);
    // Why the object gives no picture whatever its frames: NoPixelData, or Undrawable (known once
    // its image facts are loaded); nothing when it may.
    static std::optional<RenderedImage::Outcome> nothingToDraw(const DicomObject& object);

    // A step of drawing in Qt's GUI module, which can't unwind from a refused allocation: run once
    // the pictures it makes (`pictureBytes`) and what the painter allocates beside them fit the
    // allocation budget open on the thread, its allocations then never refused; a null picture,
    // the budget marked exceeded, when they don't fit.
    static QImage drawnStep(quint64 pictureBytes, const std::function<QImage()>& step);
    // A step painting over a picture in place (annotations), run as drawnStep runs one: false when
    // what the painter allocates doesn't fit.
    static bool paintedStep(const std::function<void()>& paint);
    // The image scaled to fit the size with the aspect ratio kept, drawn on black, as a drawn step
    // charged its copies; null when it can't be scaled or doesn't fit.
    static QImage scaledStep(const QImage& image, const QSize& size);
    // Bytes of a picture of 32 bits a pixel.
    static quint64 pictureBytesOf(int width, int height);
    // Scaled to fit the size with the aspect ratio kept, drawn on black; null when it can't be scaled.
    static QImage scaledOnBlack(const QImage& image, const QSize& size);
    // A canvas of the size in the colour with the image drawn at its centre (integer halves).
    static QImage centeredOnCanvas(const QImage& image, const QSize& size, const QColor& colour);
    // The part of the image the region names, its right column and bottom row included.
    static QImage cropToRegion(const QImage& image, const QRectF& region);
    // The outcome of frames refused for decoding.
    static RenderedImage::Outcome refusedOutcome(PixelAdmission::Refusal refusal);
    // Bytes the picture the request asks of a frame costs while it is drawn, cut out, annotated,
    // scaled onto its canvas and encoded.
    static quint64 pictureBytes(const DcmImageInfo& info, const RenderRequest& request);
};
