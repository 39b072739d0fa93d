#include "dicomweb/NoPixelDataAnswer.h"

#include "http/HttpStatus.h"

namespace {

Http::ResponseData noPixelDataText(int status, const QString& text)
{
    Http::ResponseData answer = Http::ResponseData::text(text);
    answer.status = status;
    return answer;
}

}  // namespace

Http::ResponseData NoPixelDataAnswer::picture()
{
    return noPixelDataText(Http::Status::notAcceptable,
                           QStringLiteral("No picture can be made: the objects asked for hold no pixel data (a "
                                          "report, a waveform, a plan or a document has nothing to draw); they can "
                                          "be retrieved as application/dicom.\n"));
}

Http::ResponseData NoPixelDataAnswer::undrawnPicture()
{
    return noPixelDataText(
        Http::Status::notAcceptable,
        QStringLiteral("No picture can be made: the pixels asked for are in a sample layout this "
                       "server does not draw (it draws 8- and 16-bit grey, 8-bit RGB and 1-bit "
                       "images); the objects can be retrieved as application/dicom or as frames.\n"));
}

Http::ResponseData NoPixelDataAnswer::frames()
{
    return noPixelDataText(Http::Status::notFound,
                           QStringLiteral("No frames: the objects asked for hold no pixel data.\n"));
}
