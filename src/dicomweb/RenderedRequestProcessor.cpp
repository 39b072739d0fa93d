#include "dicomweb/RenderedRequestProcessor.h"

#include "core/PixelMemory.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/render/FrameRenderer.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/FrameNumbers.h"
#include "dicomweb/MultipartBoundary.h"
#include "dicomweb/NoPixelDataAnswer.h"
#include "dicomweb/RenderedParameters.h"
#include "http/HttpStatus.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace {

using RenderedQueryParameters = Http::ResourceHandler::Parameters;
using RenderedOutcome = RenderedImage::Outcome;

const QString renderedJpegType = QStringLiteral("image/jpeg");
const QString renderedPngType = QStringLiteral("image/png");

// The negotiated picture type and the rendering the query asks for, or the answer refusing it.
struct Prepared {
    std::optional<Http::ResponseData> refusal;
    QString type;
    // The client accepts multipart/related; else one picture is answered as itself.
    bool multipart = false;
    RenderRequest render;
};

// Rendered frames and thumbnails alike come as JPEG by default or as PNG.
Prepared prepare(const Http::Request& request)
{
    Prepared prepared;
    const RenderedParameters parameters = RenderedParameters::parse(request);
    const QStringList offered{renderedJpegType, renderedPngType};
    const std::optional<MediaType> accepted
        = DicomWebRequest::negotiate(request, renderedJpegType, offered, parameters.accept);
    if (!accepted) {
        prepared.refusal = DicomWebRequest::notAcceptable(offered);
        return prepared;
    }
    const std::optional<QSize> size = parameters.canvasSize();
    if (!size) {
        prepared.refusal = Http::ResponseData::badRequest(QString());
        return prepared;
    }
    prepared.type = accepted->typeAndSubtype();
    prepared.multipart = accepted->multipart;
    prepared.render = parameters.renderRequest(*size, prepared.type == renderedPngType ? "png" : "jpeg");
    return prepared;
}

int renderedFrameCount(const DicomObject& object)
{
    return std::max(1, object.imageInfo.numberOfFrames);
}

Http::ResponseData imageAnswer(const QByteArray& bytes, const QString& type)
{
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, type);
    answer.setBody(bytes);
    return answer;
}

Http::ResponseData pictureAnswer(const RenderedImage& picture, const QString& type)
{
    if (picture.outcome != RenderedOutcome::Rendered)
        return RenderedRequestProcessor::refusal(picture.outcome);
    return imageAnswer(picture.bytes, type);
}

// The indexes (from 0) of the frames to render of an object; nothing leaves the object out.
using FrameChoice = std::function<std::optional<QVector<int>>(const DicomObject&)>;

// Renders the chosen frames of every object the path names, one object's pixels in memory at a
// time, into a multipart answer; 404 without parts unless `emptyIsAnswer`. With `onlyFrame` (an
// index from 0) that frame alone is decoded; with -1 every frame.
Http::ResponseData renderParts(WadoObjects::Level level, const RenderedQueryParameters& path, const Prepared& prepared,
                               const FrameChoice& choose, bool emptyIsAnswer, int onlyFrame = -1)
{
    std::optional<RecordList<DicomObject>> objects = WadoObjects::find(level, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    if (objects->empty())
        return Http::ResponseData::notFound();
    const QString boundary = MultipartBoundary::make();
    QVector<Http::MultipartPart> parts;
    int status = Http::Status::ok;
    bool anyPixelData = false;
    bool anyDrawable = false;
    // The last refusal of frames for decoding, which answers for the request when nothing rendered.
    std::optional<RenderedOutcome> refused;
    for (std::unique_ptr<DicomObject>& object : *objects) {
        // A frame that doesn't load is reported by the renderer.
        if (onlyFrame >= 0)
            object->loadFrame(onlyFrame);
        else
            object->loadFrames(true);
        const std::optional<RenderedOutcome> nothing = FrameRenderer::nothingToDraw(*object);
        // An object without pixel data has no frames: it adds nothing and takes nothing away.
        if (nothing == RenderedOutcome::NoPixelData)
            continue;
        anyPixelData = true;
        anyDrawable = anyDrawable || !nothing;
        const std::optional<QVector<int>> frames = choose(*object);
        if (!frames)
            status = Http::Status::partialContent;
        for (int index : frames.value_or(QVector<int>())) {
            const RenderedImage picture = FrameRenderer::renderFrame(*object, index, prepared.render);
            if (picture.outcome != RenderedOutcome::Rendered) {
                if (picture.outcome == RenderedOutcome::Unfit || picture.outcome == RenderedOutcome::NoRoom
                    || picture.outcome == RenderedOutcome::Overspent)
                    refused = picture.outcome;
                status = Http::Status::partialContent;
                continue;
            }
            Http::MultipartPart part;
            part.boundary = boundary;
            Http::Headers::add(part.headers, Http::Headers::contentType, prepared.type);
            part.data = picture.bytes;
            parts.append(part);
        }
        object.reset();
    }
    if (!anyPixelData)
        return NoPixelDataAnswer::frames();
    if (!anyDrawable)
        return NoPixelDataAnswer::undrawnPicture();
    if (parts.isEmpty() && refused)
        return RenderedRequestProcessor::refusal(*refused);
    if (parts.isEmpty() && !emptyIsAnswer)
        return Http::ResponseData::notFound();
    // A client that asked for a picture, not for multipart, can show one picture only as itself.
    if (!prepared.multipart && parts.size() == 1 && status == Http::Status::ok)
        return imageAnswer(parts.first().data, prepared.type);
    Http::ResponseData answer;
    answer.status = status;
    Http::Headers::add(answer.headers, Http::Headers::contentType,
                       MultipartBoundary::contentType(prepared.type, boundary));
    answer.setMultipartBody(parts);
    return answer;
}

}  // namespace

Http::ResponseData RenderedRequestProcessor::rendered(WadoObjects::Level level, const Http::Request& request,
                                                      const RenderedQueryParameters& path)
{
    Prepared prepared = prepare(request);
    if (prepared.refusal)
        return std::move(*prepared.refusal);
    const FrameChoice everyFrame = [](const DicomObject& object) {
        QVector<int> frames(renderedFrameCount(object));
        std::iota(frames.begin(), frames.end(), 0);
        return std::optional<QVector<int>>(frames);
    };
    return renderParts(level, path, prepared, everyFrame, false);
}

Http::ResponseData RenderedRequestProcessor::framesRendered(const Http::Request& request,
                                                            const RenderedQueryParameters& path)
{
    Prepared prepared = prepare(request);
    if (prepared.refusal)
        return std::move(*prepared.refusal);
    const std::optional<QVector<int>> numbers = FrameNumbers::parse(path.value(QStringLiteral("frames")));
    if (!numbers)
        return Http::ResponseData::badRequest(QString());
    const FrameChoice listed = [&numbers](const DicomObject& object) -> std::optional<QVector<int>> {
        if (numbers->last() > renderedFrameCount(object))
            return std::nullopt;
        QVector<int> indexes;
        for (int number : *numbers)
            indexes.append(number - 1);
        return indexes;
    };
    // One frame asked for: only it is decoded (-1: every frame).
    const int onlyFrame = numbers->size() == 1 ? numbers->first() - 1 : -1;
    return renderParts(WadoObjects::Level::Instance, path, prepared, listed, true, onlyFrame);
}

Http::ResponseData RenderedRequestProcessor::thumbnail(WadoObjects::Level level, const Http::Request& request,
                                                       const RenderedQueryParameters& path)
{
    Prepared prepared = prepare(request);
    if (prepared.refusal)
        return std::move(*prepared.refusal);
    std::optional<RecordList<DicomObject>> objects = WadoObjects::find(level, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    if (objects->empty())
        return Http::ResponseData::notFound();
    // The first object that has a picture to draw shows the study or series: those the index
    // knows as images are tried first, so that reports or plans in front of them cost no file read.
    std::stable_partition(objects->begin(), objects->end(), [](const std::unique_ptr<DicomObject>& object) {
        return object->rows > 0 && object->columns > 0;
    });
    bool anyUndrawable = false;
    for (std::unique_ptr<DicomObject>& object : *objects) {
        const RenderedImage picture = FrameRenderer::renderThumbnail(*object, prepared.render);
        if (picture.outcome != RenderedOutcome::NoPixelData && picture.outcome != RenderedOutcome::Undrawable)
            return pictureAnswer(picture, prepared.type);
        anyUndrawable = anyUndrawable || picture.outcome == RenderedOutcome::Undrawable;
        object.reset();
    }
    return anyUndrawable ? NoPixelDataAnswer::undrawnPicture() : NoPixelDataAnswer::picture();
}

Http::ResponseData RenderedRequestProcessor::frameThumbnail(const Http::Request& request,
                                                            const RenderedQueryParameters& path)
{
    Prepared prepared = prepare(request);
    if (prepared.refusal)
        return std::move(*prepared.refusal);
    bool isNumber = false;
    const int number = path.value(QStringLiteral("frames")).toInt(&isNumber);
    if (!isNumber || number < 1)
        return Http::ResponseData::badRequest(QString());
    std::optional<RecordList<DicomObject>> objects = WadoObjects::find(WadoObjects::Level::Instance, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    if (objects->empty())
        return Http::ResponseData::notFound();
    DicomObject& object = *objects->front();
    object.loadFrame(number - 1);
    if (!object.holdsPixelData)
        return NoPixelDataAnswer::frames();
    if (number > renderedFrameCount(object))
        return Http::ResponseData::badRequest(QString());
    return pictureAnswer(FrameRenderer::renderFrame(object, number - 1, prepared.render), prepared.type);
}

Http::ResponseData RenderedRequestProcessor::refusal(RenderedImage::Outcome outcome)
{
    Http::ResponseData answer;
    switch (outcome) {
    case RenderedOutcome::NoSuchFrame:
        answer.status = Http::Status::badRequest;
        break;
    case RenderedOutcome::NoMemory:
        answer.status = Http::Status::payloadTooLarge;
        break;
    case RenderedOutcome::Unfit:
        return Http::ResponseData::internalServerError(PixelAdmission::explanation(PixelAdmission::Refusal::Unfit));
    case RenderedOutcome::NoRoom:
        return Http::ResponseData::serviceUnavailable(PixelMemory::roomWait.count(),
                                                      PixelAdmission::explanation(PixelAdmission::Refusal::NoRoom));
    case RenderedOutcome::Overspent:
        return Http::ResponseData::internalServerError(PixelAdmission::explanation(PixelAdmission::Refusal::Overspent));
    case RenderedOutcome::NoPixelData:
        return NoPixelDataAnswer::picture();
    case RenderedOutcome::Undrawable:
        return NoPixelDataAnswer::undrawnPicture();
    case RenderedOutcome::Rendered:
    case RenderedOutcome::Failed:
        answer.status = Http::Status::internalServerError;
        break;
    }
    return answer;
}
