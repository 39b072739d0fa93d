#include "dicomweb/MetadataRequestProcessor.h"

#include "dicom/web/InstanceMetadata.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MultipartBoundary.h"
#include "http/HttpStatus.h"

#include <QByteArrayList>

namespace {

const QString metadataDicomJson = QStringLiteral("application/dicom+json");
const QString metadataDicomXml = QStringLiteral("application/dicom+xml");

// The documents of the readable files, in object order.
QByteArrayList documents(const RecordList<DicomObject>& objects, bool xml, const QString& baseUrl)
{
    QByteArrayList written;
    for (const std::unique_ptr<DicomObject>& object : objects) {
        const QString path = object->filePath();
        const std::optional<QByteArray> document
            = xml ? InstanceMetadata::xml(path, baseUrl) : InstanceMetadata::json(path, baseUrl);
        if (document)
            written << *document;
    }
    return written;
}

Http::ResponseData metadataXmlAnswer(const QByteArrayList& documents)
{
    const QString boundary = MultipartBoundary::make();
    QVector<Http::MultipartPart> parts;
    parts.reserve(documents.size());
    for (const QByteArray& document : documents) {
        Http::MultipartPart part;
        Http::Headers::add(part.headers, Http::Headers::contentType, metadataDicomXml);
        part.boundary = boundary;
        part.data = document;
        parts.append(part);
    }
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType,
                       MultipartBoundary::contentType(metadataDicomXml, boundary));
    answer.setMultipartBody(parts);
    return answer;
}

// The array is written into one buffer of its final size: a series' metadata is large enough for
// every further copy to show in its time.
Http::ResponseData metadataJsonAnswer(const QByteArrayList& documents)
{
    int size = 4;
    for (const QByteArray& document : documents)
        size += document.size() + 2;
    QByteArray body;
    body.reserve(size);
    body += "[\n";
    for (const QByteArray& document : documents) {
        if (body.size() > 2)
            body += ",\n";
        body += document;
    }
    body += "\n]";
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, metadataDicomJson);
    answer.setBody(body);
    return answer;
}

}  // namespace

Http::ResponseData MetadataRequestProcessor::metadata(WadoObjects::Level level, const Http::Request& request,
                                                      const Http::ResourceHandler::Parameters& path)
{
    const QStringList offered{metadataDicomJson, metadataDicomXml};
    const std::optional<MediaType> accepted = DicomWebRequest::negotiate(request, metadataDicomJson, offered);
    if (!accepted)
        return DicomWebRequest::notAcceptable(offered);
    const std::optional<RecordList<DicomObject>> objects = WadoObjects::find(level, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    const bool xml = accepted->typeAndSubtype() == metadataDicomXml;
    const QByteArrayList written = documents(*objects, xml, DicomWebRequest::baseUrl(request));
    if (written.isEmpty())
        return Http::ResponseData::notFound();
    Http::ResponseData answer = xml ? metadataXmlAnswer(written) : metadataJsonAnswer(written);
    answer.status = written.size() < int(objects->size()) ? Http::Status::partialContent : Http::Status::ok;
    return answer;
}
