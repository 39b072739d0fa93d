/*
 * Turns frame 0 of a stored object into the bytes of an answer, or into the reason why there are
 * none. firstFrame() loads the object only when it holds no frames, checks the system's memory,
 * then takes one grant for the frame and its canvas and does both the drawing and the caller's
 * finishing inside it. Every early return goes through framePictureFailed(), so a failure carries
 * its outcome and empty bytes.
 */
#include "dicom/render/FramePicture.h"

#include "core/logging/LogStream.h"
#include "dicom/render/FrameImage.h"
#include "dicom/render/FrameRenderer.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/io/ObjectLoading.h"
#include "dicom/render/Palette.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>
#include <utility>

namespace {

using FramePictureOutcome = FramePicture::Outcome;

FramePicture framePictureFailed(FramePictureOutcome outcome)
{
    return FramePicture{outcome, QByteArray()};
}

// Told apart only when loading failed: a file read whole without Pixel Data, or whose samples are
// in a layout not drawn, simply has nothing to show; otherwise the file is at fault.
FramePictureOutcome refusedOutcome(PixelAdmission::Refusal refusal)
{
    switch (refusal) {
    case PixelAdmission::Refusal::Unfit:
        return FramePictureOutcome::Unfit;
    case PixelAdmission::Refusal::Overspent:
        return FramePictureOutcome::Overspent;
    case PixelAdmission::Refusal::NoRoom:
        break;
    }
    return FramePictureOutcome::NoRoom;
}

FramePictureOutcome whyNotLoaded(const DicomObject& object)
{
    // A recorded refusal names the cause itself, so it goes ahead of the checks that infer one
    // from the object's facts.
    if (object.pixelRefusal)
        return refusedOutcome(*object.pixelRefusal);
    if (const std::optional<RenderedImage::Outcome> nothing = FrameRenderer::nothingToDraw(object))
        return *nothing == RenderedImage::Outcome::NoPixelData ? FramePictureOutcome::NoPixels
                                                               : FramePictureOutcome::Undrawable;
    // The object's facts don't explain the failure, so the file is read again just to see whether
    // it parses; what was read is dropped.
    DcmFileFormat fileFormat;
    return ObjectLoading::readDcmFileFormat(object.filePath(), fileFormat) ? FramePictureOutcome::NoPixels
                                                                           : FramePictureOutcome::Unreadable;
}

}  // namespace

FramePicture FramePicture::firstFrame(DicomObject& object, const QSize& canvas, const Finish& finish)
{
    if (object.frames.isEmpty() && !object.loadObject(false))
        return framePictureFailed(whyNotLoaded(object));
    const auto first = std::find_if(object.frames.cbegin(), object.frames.cend(),
                                    [](const QSharedPointer<DcmImageFrame>& frame) { return frame->number == 0; });
    if (first == object.frames.cend() || (*first)->pixels.isEmpty())
        return framePictureFailed(FramePictureOutcome::NoPixels);
    const DcmImageInfo& info = object.imageInfo;
    if (!info.hasMemoryForFrame())
        return framePictureFailed(FramePictureOutcome::NoMemory);
    // A default QSize is -1 × -1, which the casts to quint64 below would turn into an enormous
    // canvas; any empty size is therefore counted as 0 × 0.
    const QSize drawnOn = canvas.isEmpty() ? QSize(0, 0) : canvas;
    const PixelAdmission::Admitted room = PixelAdmission::picture(
        PixelAdmission::pictureBytes(info.rows, info.columns, quint64(drawnOn.height()), quint64(drawnOn.width())),
        object.sopInstanceUid);
    if (!room)
        return framePictureFailed(refusedOutcome(room.refusal));
    const QByteArray& pixels = (*first)->pixels;
    // This outcome stands when the frame is drawn but finish() gives nothing; the step below
    // replaces it in the other cases.
    FramePicture picture = framePictureFailed(FramePictureOutcome::Unreadable);
    const PixelAdmission::Ran ran = PixelAdmission::within(*room.lease, object.sopInstanceUid, [&] {
        // Null too when its charge doesn't fit: the budget, marked, then refuses the whole.
        const QImage image = FrameRenderer::drawnStep(FrameRenderer::pictureBytesOf(info.columns, info.rows), [&] {
            return FrameImage::draw(pixels, info, Palette::greyLevel(), FrameImage::ownWindow(pixels, info));
        });
        if (image.isNull()) {
            picture.outcome = FramePictureOutcome::Undrawable;
            return;
        }
        if (std::optional<QByteArray> bytes = finish(image))
            picture = FramePicture{FramePictureOutcome::Drawn, std::move(*bytes)};
    });
    // Tested before the picture's own outcome: a charge that didn't fit leaves a null image, which
    // the step has marked Undrawable although the layout may be fine.
    if (!ran)
        return framePictureFailed(refusedOutcome(*ran.refusal));
    if (picture.outcome == FramePictureOutcome::Undrawable)
        logWarn(LogModuleTag::Http) << "FramePicture: frame 0 of " << object.sopInstanceUid
                                    << " has a pixel layout that is not drawn";
    return picture;
}
