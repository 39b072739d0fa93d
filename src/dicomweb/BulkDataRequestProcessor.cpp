#include "dicomweb/BulkDataRequestProcessor.h"

#include "dicom/BulkDataValue.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MultipartBoundary.h"
#include "dicomweb/WadoObjects.h"

#include <QRegularExpression>

namespace {

const QString octetStream = QStringLiteral("application/octet-stream");
constexpr AttributeTag pixelData{0x7FE0, 0x0010};
constexpr AttributeTag encapsulatedDocument{0x0042, 0x0011};

std::optional<AttributeTag> servedTag(const QString& text)
{
    static const QRegularExpression hexTag(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!hexTag.match(text).hasMatch())
        return std::nullopt;
    const AttributeTag tag{quint16(text.leftRef(4).toUInt(nullptr, 16)), quint16(text.rightRef(4).toUInt(nullptr, 16))};
    if (tag != pixelData && tag != encapsulatedDocument)
        return std::nullopt;
    return tag;
}

}  // namespace

Http::ResponseData BulkDataRequestProcessor::bulk(const Http::Request& request,
                                                  const Http::ResourceHandler::Parameters& path)
{
    const std::optional<AttributeTag> tag = servedTag(path.value(QStringLiteral("tag")));
    if (!tag)
        return Http::ResponseData::badRequest(QString());
    const std::optional<MediaType> accepted = DicomWebRequest::negotiate(request, octetStream, {octetStream});
    if (!accepted)
        return Http::ResponseData::notAcceptable();
    const std::optional<RecordList<DicomObject>> objects = WadoObjects::find(WadoObjects::Level::Instance, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    if (objects->empty())
        return Http::ResponseData::notFound();
    const std::optional<QByteArray> value = BulkDataValue::read(objects->front()->filePath(), *tag);
    if (!value)
        return Http::ResponseData::notFound();
    Http::MultipartPart part;
    part.boundary = MultipartBoundary::make();
    Http::Headers::add(part.headers, Http::Headers::contentType, octetStream);
    part.data = *value;
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType,
                       MultipartBoundary::contentType(octetStream, part.boundary));
    answer.setMultipartBody({part});
    return answer;
}
