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

Http::ResponseData NoPixelDataAnswer::frames()
{
    return noPixelDataText(Http::Status::notFound,
                           QStringLiteral("No frames: the objects asked for hold no pixel data.\n"));
}
