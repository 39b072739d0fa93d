#include "dicomweb/RetrieveRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "dicom/ObjectTranscoding.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MultipartBoundary.h"
#include "http/HttpStatus.h"
#include "pipeline/ConvertFileContextData.h"
#include "pipeline/ConvertObjectOperationHandler.h"

#include <QFileInfo>

#include <optional>

namespace {

const QString retrieveDicomType = QStringLiteral("application/dicom");
const QString explicitLittleEndian = QStringLiteral("1.2.840.10008.1.2.1");

// The stored file as the part's content, when it is there to be sent.
std::optional<Http::MultipartPart> storedPart(const DicomObject& object)
{
    const QString path = object.filePath();
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile() || !file.isReadable()) {
        logWarn(LogModuleTag::Wado) << "RetrieveRequestProcessor: the file of " << object.sopInstanceUid
                                    << " can't be read: " << path;
        return std::nullopt;
    }
    Http::MultipartPart part;
    part.filePath = path;
    Http::Headers::add(part.headers, Http::Headers::contentLength, QString::number(file.size()));
    return part;
}

// The object converted by the pipeline and encoded as a whole file.
std::optional<Http::MultipartPart> convertedPart(std::unique_ptr<DicomObject> object, const QString& target)
{
    ConvertFileContextData data;
    data.object = QSharedPointer<DicomObject>(object.release());
    data.targetTransferSyntax = target;
    QVariant context = ConvertFileContextData::toVariant(data);
    std::optional<QByteArray> bytes;
    if (ConvertObjectOperationHandler().execute(context).succeeded) {
        const ConvertFileContextData converted = ConvertFileContextData::fromVariant(context);
        bytes = ObjectTranscoding::encode(*converted.fileFormat, target);
    }
    if (!bytes) {
        logWarn(LogModuleTag::Wado) << "RetrieveRequestProcessor: change data representation is failed for "
                                    << data.object->sopInstanceUid;
        return std::nullopt;
    }
    Http::MultipartPart part;
    part.data = *bytes;
    Http::Headers::add(part.headers, Http::Headers::contentLength, QString::number(part.data.size()));
    return part;
}

}  // namespace

std::optional<QString> RetrieveRequestProcessor::targetSyntax(const MediaType& accepted)
{
    const QString requested = accepted.parameters.value(QStringLiteral("transfer-syntax"));
    if (requested.isEmpty() || requested == QLatin1String("*"))
        return std::nullopt;
    return ObjectTranscoding::isConversionTarget(requested) ? requested : explicitLittleEndian;
}

Http::ResponseData RetrieveRequestProcessor::retrieve(WadoObjects::Level level, const Http::Request& request,
                                                      const Http::ResourceHandler::Parameters& path)
{
    const MediaType accepted
        = DicomWebRequest::negotiate(request, retrieveDicomType, {retrieveDicomType, QStringLiteral("application/octet-stream")});
    std::optional<RecordList<DicomObject>> objects = WadoObjects::find(level, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    const std::optional<QString> target = targetSyntax(accepted);
    const QString boundary = MultipartBoundary::make();
    QVector<Http::MultipartPart> parts;
    parts.reserve(int(objects->size()));
    for (std::unique_ptr<DicomObject>& object : *objects) {
        const QString uid = object->sopInstanceUid;
        std::optional<Http::MultipartPart> part
            = target ? convertedPart(std::move(object), *target) : storedPart(*object);
        if (!part)
            continue;
        part->boundary = boundary;
        Http::Headers::add(part->headers, Http::Headers::contentType, retrieveDicomType);
        Http::Headers::add(part->headers, Http::Headers::contentDisposition,
                           QStringLiteral("form-data; name=\"%1\"; filename=\"%1\"").arg(uid));
        parts.append(*part);
    }
    if (parts.isEmpty())
        return Http::ResponseData::notFound();
    Http::ResponseData answer;
    answer.status = parts.size() < int(objects->size()) ? Http::Status::partialContent : Http::Status::ok;
    Http::Headers::add(answer.headers, Http::Headers::contentType,
                       MultipartBoundary::contentType(accepted.typeAndSubtype(), boundary));
    answer.setMultipartBody(parts);
    return answer;
}
