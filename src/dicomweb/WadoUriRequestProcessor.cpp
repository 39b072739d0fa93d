#include "dicomweb/WadoUriRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "dicom/web/BulkDataValue.h"
#include "dicom/render/FrameRenderer.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/RenderedParameters.h"
#include "dicomweb/RenderedRequestProcessor.h"
#include "dicomweb/WadoObjects.h"
#include "dicomweb/WadoUriParameters.h"

#include <QFile>

namespace {

const QString wadoUriDicomType = QStringLiteral("application/dicom");
const QString wadoUriPdfType = QStringLiteral("application/pdf");
const QString wadoUriJpegType = QStringLiteral("image/jpeg");
const QString wadoUriPngType = QStringLiteral("image/png");
const QString wadoUriEncapsulatedPdfStorage = QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1");
constexpr AttributeTag wadoUriEncapsulatedDocument{0x0042, 0x0011};

bool isRefused(const WadoUriParameters& parameters)
{
    const auto outOfRange = [](int side) { return side < 0 || side > RenderedParameters::maxSide; };
    return parameters.requestType.isEmpty() || parameters.studyUid.isEmpty() || parameters.seriesUid.isEmpty()
        || parameters.objectUid.isEmpty() || parameters.malformed
        || parameters.windowCenter.has_value() != parameters.windowWidth.has_value() || parameters.frameNumber < 1
        || outOfRange(parameters.rows) || outOfRange(parameters.columns);
}

std::optional<QByteArray> storedFile(const DicomObject& object)
{
    QFile file(object.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        logError(LogModuleTag::ServerCore) << "UriRequestProcessor::retrieveDataset: error loading file";
        return std::nullopt;
    }
    return file.readAll();
}

std::optional<QByteArray> pdfDocument(const DicomObject& object)
{
    if (object.sopClassUid != wadoUriEncapsulatedPdfStorage)
        return std::nullopt;
    return BulkDataValue::read(object.filePath(), wadoUriEncapsulatedDocument);
}

RenderedImage wadoUriPicture(DicomObject& object, const WadoUriParameters& parameters, const QString& type)
{
    RenderRequest render;
    render.size = QSize(parameters.columns, parameters.rows);
    render.annotation = parameters.annotation;
    if (parameters.windowCenter && parameters.windowWidth)
        render.window = RenderWindow::of(*parameters.windowCenter, *parameters.windowWidth);
    render.format = type == wadoUriPngType ? "png" : "jpeg";
    render.quality = parameters.quality;
    render.region = parameters.region;
    if (parameters.frameNumber == 1)
        return FrameRenderer::renderThumbnail(object, render);
    // A frame that doesn't load is reported by the renderer.
    object.loadFrame(parameters.frameNumber - 1);
    return FrameRenderer::renderFrame(object, parameters.frameNumber - 1, render);
}

}  // namespace

Http::ResponseData WadoUriRequestProcessor::retrieve(const Http::Request& request,
                                                     const Http::ResourceHandler::Parameters&)
{
    const WadoUriParameters parameters = WadoUriParameters::parse(request);
    const QStringList offered{wadoUriDicomType, wadoUriJpegType, wadoUriPngType, wadoUriPdfType};
    const std::optional<MediaType> accepted
        = DicomWebRequest::negotiate(request, wadoUriDicomType, offered, parameters.accept);
    // Sending the identified object to a client that asked for none would disclose what it
    // meant to keep out.
    if (parameters.anonymize)
        return Http::ResponseData::badRequest(
            QStringLiteral("This server does not de-identify objects: a request with \"anonymize\" is refused.\n"));
    if (isRefused(parameters))
        return Http::ResponseData::badRequest(QString());
    if (!accepted)
        return DicomWebRequest::notAcceptable(offered);
    const Http::ResourceHandler::Parameters uids{{QStringLiteral("study"), parameters.studyUid},
                                                 {QStringLiteral("series"), parameters.seriesUid},
                                                 {QStringLiteral("instance"), parameters.objectUid}};
    const std::optional<RecordList<DicomObject>> objects = WadoObjects::find(WadoObjects::Level::Instance, uids);
    if (!objects)
        return Http::ResponseData::internalServerError();
    if (objects->empty())
        return Http::ResponseData::notFound();
    DicomObject& object = *objects->front();
    const QString type = accepted->typeAndSubtype();
    std::optional<QByteArray> body;
    if (type == wadoUriJpegType || type == wadoUriPngType) {
        const RenderedImage rendered = wadoUriPicture(object, parameters, type);
        if (rendered.outcome != RenderedImage::Outcome::Rendered)
            return RenderedRequestProcessor::refusal(rendered.outcome);
        body = rendered.bytes;
    } else {
        body = type == wadoUriPdfType ? pdfDocument(object) : storedFile(object);
    }
    if (!body || body->isEmpty())
        return Http::ResponseData::badRequest(QString());
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, type);
    answer.setBody(*body);
    return answer;
}
