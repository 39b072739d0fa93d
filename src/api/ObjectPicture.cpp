#include "api/ObjectPicture.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/PixelAdmission.h"
#include "http/HttpStatus.h"
#include "dicom/render/FrameRenderer.h"
#include "dicom/render/PictureEncoder.h"

#include <QPainter>

using Http::ResponseData;

namespace {

ResponseData objectPicturePicture(const QByteArray& bytes, const char* format)
{
    ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, ObjectPicture::contentType(format));
    answer.setBody(bytes);
    return answer;
}

// The client's picture can't be made, but the object is whole: not the server's failure.
ResponseData undrawnPicture()
{
    ResponseData answer = ResponseData::text(
        QStringLiteral("No picture can be made: the object's samples are in a layout this server does not draw (it "
                       "draws 8- and 16-bit grey, 8-bit RGB and 1-bit images); the object can be read as "
                       "application/dicom.\n"));
    answer.status = Http::Status::notAcceptable;
    return answer;
}

}  // namespace

QString ObjectPicture::contentType(const char* format)
{
    return QStringLiteral("image/%1; charset=UTF-8").arg(QLatin1String(format));
}

std::optional<ResponseData> ObjectPicture::refusal(FramePicture::Outcome outcome, const char* format)
{
    switch (outcome) {
    case FramePicture::Outcome::Drawn:
        return std::nullopt;
    case FramePicture::Outcome::NoPixels:
        return objectPicturePicture(QByteArray(), format);
    case FramePicture::Outcome::Undrawable:
        return undrawnPicture();
    case FramePicture::Outcome::Unfit:
        return ResponseData::internalServerError(PixelAdmission::explanation(PixelAdmission::Refusal::Unfit));
    case FramePicture::Outcome::NoRoom:
        return ResponseData::serviceUnavailable(PixelMemory::roomWait.count(),
                                                PixelAdmission::explanation(PixelAdmission::Refusal::NoRoom));
    case FramePicture::Outcome::Overspent:
        return ResponseData::internalServerError(PixelAdmission::explanation(PixelAdmission::Refusal::Overspent));
    case FramePicture::Outcome::Unreadable:
    case FramePicture::Outcome::NoMemory:
        break;
    }
    return ResponseData::internalServerError();
}

QImage ObjectPicture::scaled(const QImage& image, const QSize& size)
{
    if (size.isEmpty())
        return QImage();
    return FrameRenderer::scaledStep(image, size);
}

QImage ObjectPicture::onCanvas(const QImage& image, const QSize& size, const QColor& colour)
{
    return FrameRenderer::drawnStep(FrameRenderer::pictureBytesOf(size.width(), size.height()), [&] {
        QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(colour);
        QPainter(&canvas).drawImage(size.width() / 2 - image.width() / 2, size.height() / 2 - image.height() / 2,
                                    image);
        return canvas;
    });
}

std::optional<QByteArray> ObjectPicture::encode(const QImage& image, const char* format)
{
    QString error;
    std::optional<QByteArray> bytes = PictureEncoder::encode(image, format, -1, false, error);
    if (!bytes)
        logError(LogModuleTag::Http) << "ObjectPicture: the picture can't be encoded as " << format << ": " << error;
    return bytes;
}

ResponseData ObjectPicture::answer(const QByteArray& bytes, const char* format)
{
    return objectPicturePicture(bytes, format);
}
