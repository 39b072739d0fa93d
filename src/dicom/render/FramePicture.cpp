#include "dicom/render/FramePicture.h"

#include "core/logging/LogStream.h"
#include "dicom/render/FrameImage.h"
#include "dicom/render/FrameRenderer.h"
#include "dicom/io/ObjectLoading.h"
#include "dicom/render/Palette.h"

#include <dcmtk/dcmdata/dcfilefo.h>

#include <algorithm>

namespace {

using FramePictureOutcome = FramePicture::Outcome;

FramePicture framePictureFailed(FramePictureOutcome outcome)
{
    return FramePicture{outcome, QImage()};
}

// Told apart only when loading failed: a file read whole without Pixel Data, or whose samples are
// in a layout not drawn, simply has nothing to show; otherwise the file is at fault.
FramePictureOutcome refusedOutcome(PixelAdmission::Refusal refusal)
{
    return refusal == PixelAdmission::Refusal::Unfit ? FramePictureOutcome::Unfit : FramePictureOutcome::NoRoom;
}

FramePictureOutcome whyNotLoaded(const DicomObject& object)
{
    if (object.pixelRefusal)
        return refusedOutcome(*object.pixelRefusal);
    if (const std::optional<RenderedImage::Outcome> nothing = FrameRenderer::nothingToDraw(object))
        return *nothing == RenderedImage::Outcome::NoPixelData ? FramePictureOutcome::NoPixels
                                                               : FramePictureOutcome::Undrawable;
    DcmFileFormat fileFormat;
    return ObjectLoading::readDcmFileFormat(object.filePath(), fileFormat) ? FramePictureOutcome::NoPixels
                                                                           : FramePictureOutcome::Unreadable;
}

}  // namespace

FramePicture FramePicture::firstFrame(DicomObject& object)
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
    const PixelAdmission::Admitted room
        = PixelAdmission::picture(FrameRenderer::pictureBytes(info), object.sopInstanceUid);
    if (!room)
        return framePictureFailed(refusedOutcome(room.refusal));
    const QByteArray& pixels = (*first)->pixels;
    QImage image;
    if (!PixelAdmission::within(*room.lease, object.sopInstanceUid, [&] {
            image = FrameRenderer::drawnStep(FrameRenderer::pictureBytesOf(info.columns, info.rows), [&] {
                return FrameImage::draw(pixels, info, Palette::greyLevel(), FrameImage::ownWindow(pixels, info));
            });
        }))
        return framePictureFailed(FramePictureOutcome::Unfit);
    if (image.isNull()) {
        logWarn(LogModuleTag::Http) << "FramePicture: frame 0 of " << object.sopInstanceUid
                                    << " has a pixel layout that is not drawn";
        return framePictureFailed(FramePictureOutcome::Undrawable);
    }
    return FramePicture{FramePictureOutcome::Drawn, image};
}
