#include "dicomweb/StowRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/StowInstances.h"
#include "http/HttpStatus.h"
#include "http/MultipartParser.h"

#include <QElapsedTimer>

#include <optional>

namespace {

const QString stowDicomJson = QStringLiteral("application/dicom+json");
const QString stowDicomXml = QStringLiteral("application/dicom+xml");
const QString stowMultipartRelated = QStringLiteral("multipart/related");

// A body this service stores: a multipart/related one of instances (not of metadata), or one
// instance as the whole body.
bool isStorableBody(const QString& contentType)
{
    const QString mediaType = Http::MultipartParser::mediaType(contentType);
    if (mediaType != stowMultipartRelated)
        return StowInstances::accepts(mediaType);
    const QString type = Http::MultipartParser::parameter(contentType, QStringLiteral("type")).toLower();
    return type != stowDicomJson && type != stowDicomXml;
}

// The parts of the body: those of a multipart/related body, or the whole body as the one part of
// its own type. None for a broken multipart body. The parts' data are views into the request's
// body, or stretches of its file for a body that arrived into one: large bodies are not copied
// once more.
std::optional<QVector<Http::MultipartPart>> partsOf(const Http::Request& request)
{
    const QString contentType = Http::Headers::value(request.headers, Http::Headers::contentType);
    if (Http::MultipartParser::mediaType(contentType) != stowMultipartRelated) {
        Http::MultipartPart whole;
        whole.headers = request.headers;
        whole.filePath = request.body.filePath();
        if (whole.filePath.isEmpty())
            whole.data = request.body;
        return QVector<Http::MultipartPart>{whole};
    }
    Http::MultipartParser::Result parsed = Http::MultipartParser::parse(contentType, request.body);
    if (!parsed.ok || parsed.parts.isEmpty()) {
        logWarn(LogModuleTag::Wado) << " STOW: the multipart body from " << request.remoteAddress
                                    << " is incorrect: " << parsed.error;
        return std::nullopt;
    }
    return parsed.parts;
}

int statusOf(const StowResponse& response)
{
    if (response.failedCount() == 0)
        return Http::Status::ok;
    return response.storedCount() == 0 ? Http::Status::conflict : Http::Status::accepted;
}

Http::ResponseData answer(const StowResponse& response, const QString& answerType)
{
    Http::ResponseData data;
    data.status = statusOf(response);
    Http::Headers::add(data.headers, Http::Headers::contentType, answerType);
    data.setBody(answerType == stowDicomXml ? response.toXml() : response.toJson());
    return data;
}

}  // namespace

Http::ResponseData StowRequestProcessor::store(StoreDicomFileOperationManager& pipeline, const Http::Request& request,
                                               const Http::ResourceHandler::Parameters& path)
{
    QElapsedTimer timer;
    timer.start();
    const QStringList offered{stowDicomJson, stowDicomXml};
    // Refused before anything is stored: the client could not read what became of its objects.
    const std::optional<MediaType> answerType = DicomWebRequest::negotiate(request, stowDicomJson, offered);
    if (!answerType)
        return DicomWebRequest::notAcceptable(offered);
    if (!isStorableBody(Http::Headers::value(request.headers, Http::Headers::contentType)))
        return Http::ResponseData::unsupportedMediaType();
    const std::optional<QVector<Http::MultipartPart>> parts = partsOf(request);
    if (!parts)
        return Http::ResponseData::badRequest(QStringLiteral("The multipart body is incorrect"));
    StowInstances instances(
        pipeline, {DicomWebRequest::baseUrl(request), path.value(QStringLiteral("study")), request.remoteAddress});
    for (const Http::MultipartPart& part : *parts)
        instances.store(part);
    logTrace(LogModuleTag::Wado) << " STOW: " << parts->size() << " parts from " << request.remoteAddress << " in "
                                 << timer.elapsed() << " msec";
    return answer(instances.response(), answerType->typeAndSubtype());
}
