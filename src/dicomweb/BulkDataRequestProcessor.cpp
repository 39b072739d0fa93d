/*
 * Answers requests for the bulk value of one element of an instance. The routes differ in how they
 * name the element and in the media types they offer; valueAnswer then negotiates the type, finds
 * the instance, reads the value from its file and wraps it as a multipart answer with one part.
 * The first step that fails decides the status, so a type that can't be served is reported before
 * a missing instance.
 */
#include "dicomweb/BulkDataRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "dicom/web/BulkDataPath.h"
#include "dicom/web/BulkDataValue.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MultipartBoundary.h"
#include "dicomweb/WadoObjects.h"

namespace {

const QString bulkDataOctetStream = QStringLiteral("application/octet-stream");
constexpr AttributeTag pixelData{0x7FE0, 0x0010};
constexpr AttributeTag bulkDataEncapsulatedDocument{0x0042, 0x0011};

QString loggedTagText(const AttributeTag& tag)
{
    // The numbers are not padded: Pixel Data is logged as (7fe0; 10).
    return QStringLiteral("(%1; %2)").arg(QString::number(tag.group, 16), QString::number(tag.element, 16));
}

// The value of the element of the one instance the path names as the answer's only part.
Http::ResponseData valueAnswer(const Http::Request& request, const Http::ResourceHandler::Parameters& path,
                               const BulkDataPath& value, const QStringList& offered)
{
    const std::optional<MediaType> accepted = DicomWebRequest::negotiate(request, bulkDataOctetStream, offered);
    if (!accepted)
        return DicomWebRequest::notAcceptable(offered);
    const std::optional<RecordList<DicomObject>> objects = WadoObjects::find(WadoObjects::Level::Instance, path);
    // No list means the lookup itself failed, which is a server error; an empty list means that no
    // such instance was found.
    if (!objects)
        return Http::ResponseData::internalServerError();
    if (objects->empty())
        return Http::ResponseData::notFound();
    const QString file = objects->front()->filePath();
    // Elements other than these two are not served. The file is consulted just to choose the
    // status: 400 when it holds the element, 404 when it doesn't or when contains can't tell.
    if (value.tag() != pixelData && value.tag() != bulkDataEncapsulatedDocument) {
        const bool present = BulkDataValue::contains(file, value).value_or(false);
        logWarn(LogModuleTag::Wado) << "BulkDataRequestProcessor: DICOM tag " << loggedTagText(value.tag())
                                    << (present ? " is not pixeldata type" : " is not found");
        return present ? Http::ResponseData::badRequest(QString()) : Http::ResponseData::notFound();
    }
    const std::optional<QByteArray> bytes = BulkDataValue::read(file, value);
    if (!bytes)
        return Http::ResponseData::notFound();
    const QString partType = accepted->typeAndSubtype();
    Http::MultipartPart part;
    // The same boundary has to stand in the part and in the answer's Content-Type, or the client
    // can't split the body.
    part.boundary = MultipartBoundary::make();
    Http::Headers::add(part.headers, Http::Headers::contentType, partType);
    part.data = *bytes;
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType,
                       MultipartBoundary::contentType(partType, part.boundary));
    answer.setMultipartBody({part});
    return answer;
}

}  // namespace

Http::ResponseData BulkDataRequestProcessor::bulk(const Http::Request& request,
                                                  const Http::ResourceHandler::Parameters& path)
{
    const std::optional<BulkDataPath> value = BulkDataPath::parse(path.value(QStringLiteral("tag")));
    // Tested before the negotiation, so a malformed tag gives 400 whatever types the client
    // accepts.
    if (!value)
        return Http::ResponseData::badRequest(QString());
    return valueAnswer(request, path, *value, {bulkDataOctetStream});
}

Http::ResponseData BulkDataRequestProcessor::bulkdata(const Http::Request& request,
                                                      const Http::ResourceHandler::Parameters& path)
{
    // The element is fixed, so nothing is parsed from the request path for it.
    return valueAnswer(request, path, pixelData, {bulkDataOctetStream});
}

Http::ResponseData BulkDataRequestProcessor::pixeldata(const Http::Request& request,
                                                       const Http::ResourceHandler::Parameters& path)
{
    // The image types only label the part: the samples are not re-encoded.
    return valueAnswer(request, path, pixelData,
                       {QStringLiteral("image/jpeg"), QStringLiteral("image/png"), bulkDataOctetStream});
}
