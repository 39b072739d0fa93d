#include "dicomweb/FramesRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "dicom/ObjectTranscoding.h"
#include "dicom/PixelFrames.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/FrameNumbers.h"
#include "dicomweb/MultipartBoundary.h"
#include "dicomweb/RetrieveRequestProcessor.h"
#include "dicomweb/WadoObjects.h"
#include "http/HttpStatus.h"

namespace {

const QString framesOctetStream = QStringLiteral("application/octet-stream");
const char* const framesLogPrefix = " FramesRequestProcessor::getFramePixeldata: ";

// The object's file in the representation its frames are sent in; null when it can't be read or converted.
std::shared_ptr<DcmFileFormat> framesSource(const DicomObject& object, const std::optional<QString>& target)
{
    std::shared_ptr<DcmFileFormat> file = ObjectTranscoding::load(object.filePath());
    if (!file || !target)
        return file;
    if (ObjectTranscoding::changeRepresentation(*file, *target, object.sopInstanceUid)
        == ObjectTranscoding::Change::Failed) {
        logWarn(LogModuleTag::Wado) << framesLogPrefix << "change data representation is failed";
        return nullptr;
    }
    return file;
}

// The listed frames of the file, one after another; false when one was left out.
bool appendFrames(DcmFileFormat& file, const QVector<int>& numbers, QByteArray& bytes)
{
    const int count = PixelFrames::count(file);
    bool complete = true;
    for (int number : numbers) {
        if (number > count) {
            logWarn(LogModuleTag::Wado) << framesLogPrefix
                                        << "selected frame is more than number of available frames: " << number << "/"
                                        << count;
            complete = false;
            continue;
        }
        QString error;
        const std::optional<QByteArray> frame = PixelFrames::frame(file, number, error);
        if (!frame) {
            logWarn(LogModuleTag::Wado) << framesLogPrefix << "can't find selected frame in dataset. Error: " << error;
            complete = false;
            continue;
        }
        bytes.append(*frame);
    }
    return complete;
}

}  // namespace

Http::ResponseData FramesRequestProcessor::frames(const Http::Request& request,
                                                  const Http::ResourceHandler::Parameters& path)
{
    const std::optional<MediaType> accepted = DicomWebRequest::negotiate(
        request, framesOctetStream, {QStringLiteral("image/jpeg"), QStringLiteral("image/png"), framesOctetStream});
    if (!accepted)
        return Http::ResponseData::notAcceptable();
    const std::optional<QVector<int>> numbers = FrameNumbers::parse(path.value(QStringLiteral("frames")));
    if (!numbers)
        return Http::ResponseData::badRequest(QString());
    const std::optional<RecordList<DicomObject>> objects = WadoObjects::find(WadoObjects::Level::Instance, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    if (objects->empty())
        return Http::ResponseData::notFound();
    const std::optional<QString> target = RetrieveRequestProcessor::targetSyntax(*accepted);
    const QString partType = accepted->typeAndSubtype();
    const QString boundary = MultipartBoundary::make();
    QVector<Http::MultipartPart> parts;
    int status = Http::Status::ok;
    for (const std::unique_ptr<DicomObject>& object : *objects) {
        const std::shared_ptr<DcmFileFormat> file = framesSource(*object, target);
        Http::MultipartPart part;
        if (!file || !appendFrames(*file, *numbers, part.data))
            status = Http::Status::partialContent;
        if (!file)
            continue;
        part.boundary = boundary;
        Http::Headers::add(part.headers, Http::Headers::contentType, partType);
        Http::Headers::add(part.headers, Http::Headers::contentDisposition,
                           QStringLiteral("form-data; name=\"%1\"; filename=\"%1\"").arg(object->sopInstanceUid));
        parts.append(part);
    }
    if (parts.isEmpty())
        return Http::ResponseData::notFound();
    Http::ResponseData answer;
    answer.status = status;
    Http::Headers::add(answer.headers, Http::Headers::contentType, MultipartBoundary::contentType(partType, boundary));
    answer.setMultipartBody(parts);
    return answer;
}
