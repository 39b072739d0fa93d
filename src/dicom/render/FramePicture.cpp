#include "dicom/render/FramePicture.h"

#include "core/logging/LogStream.h"
#include "dicom/render/FrameImage.h"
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

// Told apart only when loading failed: a file that reads as DICOM simply has nothing to show.
FramePictureOutcome whyNotLoaded(const DicomObject& object)
{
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
    const QByteArray& pixels = (*first)->pixels;
    const QImage image = FrameImage::draw(pixels, info, Palette::greyLevel(), FrameImage::ownWindow(pixels, info));
    if (image.isNull()) {
        logError(LogModuleTag::Http) << "FramePicture: frame 0 of " << object.sopInstanceUid
                                     << " has a pixel layout that is not drawn";
        return framePictureFailed(FramePictureOutcome::Unreadable);
    }
    return FramePicture{FramePictureOutcome::Drawn, image};
}
