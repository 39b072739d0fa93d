#include "dicomweb/FramesRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/codec/PixelFrames.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/FrameNumbers.h"
#include "dicomweb/MultipartBoundary.h"
#include "dicomweb/NoPixelDataAnswer.h"
#include "dicomweb/WadoObjects.h"
#include "http/HttpStatus.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

const QString framesOctetStream = QStringLiteral("application/octet-stream");
const char* const framesLogPrefix = " FramesRequestProcessor::getFramePixeldata: ";

// A media type of frames and the transfer syntaxes whose frames it carries; the first is the one
// frames are converted to when the object is stored in none of them.
struct FrameMediaType {
    QString type;
    QStringList syntaxes;
};

const std::vector<FrameMediaType>& frameMediaTypes()
{
    static const std::vector<FrameMediaType> types{
        {framesOctetStream, {QStringLiteral("1.2.840.10008.1.2.1")}},
        {QStringLiteral("image/jpeg"),
         {QStringLiteral("1.2.840.10008.1.2.4.70"), QStringLiteral("1.2.840.10008.1.2.4.50"),
          QStringLiteral("1.2.840.10008.1.2.4.51"), QStringLiteral("1.2.840.10008.1.2.4.57")}},
        {QStringLiteral("image/jls"),
         {QStringLiteral("1.2.840.10008.1.2.4.80"), QStringLiteral("1.2.840.10008.1.2.4.81")}},
        {QStringLiteral("image/jp2"),
         {QStringLiteral("1.2.840.10008.1.2.4.90"), QStringLiteral("1.2.840.10008.1.2.4.91")}},
        {QStringLiteral("image/x-dicom-rle"), {QStringLiteral("1.2.840.10008.1.2.5")}},
    };
    return types;
}

// The negotiated media type's entry; the default type is the first.
const FrameMediaType& frameMediaTypeOf(const MediaType& accepted)
{
    const std::vector<FrameMediaType>& types = frameMediaTypes();
    const auto found = std::find_if(types.cbegin(), types.cend(), [&accepted](const FrameMediaType& media) {
        return media.type == accepted.typeAndSubtype();
    });
    return found != types.cend() ? *found : types.front();
}

// Brings the file's frames into a syntax of the media type: as stored when it is one (and the
// client named no other), else converted, the memory it decodes kept in `held`. Nothing when they
// are; else the answer.
std::optional<Http::ResponseData> framesInMediaType(DcmFileFormat& file, const QString& objectName,
                                                    const FrameMediaType& media, const QString& requestedSyntax,
                                                    PixelMemory::Lease& held)
{
    const QString stored = ObjectTranscoding::currentSyntax(file);
    QString target = requestedSyntax;
    if (target.isEmpty())
        target = media.syntaxes.contains(stored) ? stored : media.syntaxes.first();
    const ObjectTranscoding::Change change = ObjectTranscoding::changeRepresentation(file, target, objectName, &held);
    if (change == ObjectTranscoding::Change::Unfit)
        return DicomWebRequest::pixelsRefused(PixelAdmission::Refusal::Unfit);
    if (change == ObjectTranscoding::Change::NoRoom)
        return DicomWebRequest::pixelsRefused(PixelAdmission::Refusal::NoRoom);
    if (ObjectTranscoding::isFailure(change)) {
        logWarn(LogModuleTag::Wado) << framesLogPrefix << "change data representation is failed";
        return Http::ResponseData::notAcceptable();
    }
    // A video object is never converted: its frames are no frames of the media type.
    if (!media.syntaxes.contains(ObjectTranscoding::currentSyntax(file)))
        return Http::ResponseData::notAcceptable();
    return std::nullopt;
}

// Cuts frame `number` out of the file, or says why it can't.
using FrameCutter = std::optional<QByteArray> (*)(DcmFileFormat& file, int number, QString& error);

// One part per listed frame, in list order; a frame past the last one is left out (the status is
// then 206). A frame that can't be cut is left out the same way, or, with `allOrNothing`, makes
// the result nothing.
std::optional<QVector<Http::MultipartPart>> frameParts(DcmFileFormat& file, const QVector<int>& numbers,
                                                       FrameCutter cut, bool allOrNothing, const QString& partType,
                                                       const QString& boundary, int& status)
{
    const int count = PixelFrames::count(file);
    QVector<Http::MultipartPart> parts;
    for (int number : numbers) {
        if (number > count) {
            logWarn(LogModuleTag::Wado) << framesLogPrefix
                                        << "selected frame is more than number of available frames: " << number << "/"
                                        << count;
            status = Http::Status::partialContent;
            continue;
        }
        QString error;
        const std::optional<QByteArray> frame = cut(file, number, error);
        if (!frame) {
            logWarn(LogModuleTag::Wado) << framesLogPrefix << "can't find selected frame in dataset. Error: " << error;
            if (allOrNothing)
                return std::nullopt;
            status = Http::Status::partialContent;
            continue;
        }
        Http::MultipartPart part;
        part.boundary = boundary;
        Http::Headers::add(part.headers, Http::Headers::contentType, partType);
        part.data = *frame;
        parts.append(part);
    }
    return parts;
}

// Whether native samples are asked for: each listed frame is then decoded alone, so that one frame
// of a large multi-frame object costs one frame.
bool decodesFrames(const FrameMediaType& media, const QString& requestedSyntax)
{
    return media.type == framesOctetStream && (requestedSyntax.isEmpty() || requestedSyntax == media.syntaxes.first());
}

// The listed frames of the file checked and the memory their decoding holds taken.
PixelAdmission::Admitted admitListed(DcmFileFormat& file, const QVector<int>& numbers, const QString& objectName)
{
    const int count = PixelFrames::count(file);
    QVector<int> listed;
    std::copy_if(numbers.cbegin(), numbers.cend(), std::back_inserter(listed),
                 [count](int number) { return number <= count; });
    const quint64 bytes = PixelAdmission::decodedFrameBytes(file) * quint64(listed.size());
    return PixelAdmission::frames(file, listed.isEmpty() ? QVector<int>{1} : listed, bytes, objectName);
}

// Each listed frame decoded alone. Nothing when a frame can't be decoded so (a video, or fragments
// the codec can't tell apart): the whole object is converted then.
std::optional<QVector<Http::MultipartPart>> decodedFrameParts(DcmFileFormat& file, const QVector<int>& numbers,
                                                              const FrameMediaType& media, const QString& boundary,
                                                              int& status)
{
    const QString nativeSyntax = media.syntaxes.first();
    int decodedStatus = status;
    std::optional<QVector<Http::MultipartPart>> parts
        = frameParts(file, numbers, &PixelFrames::decodedFrame, true,
                     QStringLiteral("%1; transfer-syntax=%2").arg(media.type, nativeSyntax), boundary, decodedStatus);
    if (parts)
        status = decodedStatus;
    return parts;
}

QStringList offeredFrameTypes()
{
    QStringList offered;
    for (const FrameMediaType& media : frameMediaTypes())
        offered << media.type;
    return offered;
}

}  // namespace

Http::ResponseData FramesRequestProcessor::frames(const Http::Request& request,
                                                  const Http::ResourceHandler::Parameters& path)
{
    const QStringList offered = offeredFrameTypes();
    const std::optional<MediaType> accepted = DicomWebRequest::negotiate(request, framesOctetStream, offered);
    if (!accepted)
        return DicomWebRequest::notAcceptable(offered);
    const FrameMediaType& media = frameMediaTypeOf(*accepted);
    QString requestedSyntax = accepted->parameters.value(QStringLiteral("transfer-syntax"));
    if (requestedSyntax == QLatin1String("*"))
        requestedSyntax.clear();
    if (!requestedSyntax.isEmpty() && !media.syntaxes.contains(requestedSyntax))
        return Http::ResponseData::notAcceptable();
    const std::optional<QVector<int>> numbers = FrameNumbers::parse(path.value(QStringLiteral("frames")));
    if (!numbers)
        return Http::ResponseData::badRequest(QString());
    const std::optional<RecordList<DicomObject>> objects = WadoObjects::find(WadoObjects::Level::Instance, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    if (objects->empty())
        return Http::ResponseData::notFound();
    const DicomObject& object = *objects->front();
    bool noRoom = false;
    const std::shared_ptr<DcmFileFormat> file
        = ObjectTranscoding::loadGranted(object.filePath(), object.sopInstanceUid, &noRoom);
    if (noRoom)
        return DicomWebRequest::pixelsRefused(PixelAdmission::Refusal::NoRoom);
    if (!file)
        return Http::ResponseData::notFound();
    if (!PixelFrames::present(*file))
        return NoPixelDataAnswer::frames();
    const QString boundary = MultipartBoundary::make();
    Http::ResponseData answer;
    answer.status = Http::Status::ok;
    PixelMemory::Lease held;
    std::optional<QVector<Http::MultipartPart>> parts;
    if (decodesFrames(media, requestedSyntax)) {
        PixelAdmission::Admitted admitted = admitListed(*file, *numbers, object.sopInstanceUid);
        if (!admitted)
            return DicomWebRequest::pixelsRefused(admitted.refusal);
        held = std::move(*admitted.lease);
        const PixelAdmission::Ran ran = PixelAdmission::within(held, object.sopInstanceUid, [&] {
            parts = decodedFrameParts(*file, *numbers, media, boundary, answer.status);
        });
        if (!ran)
            return DicomWebRequest::pixelsRefused(*ran.refusal);
    }
    if (!parts) {
        held = PixelMemory::Lease();
        if (std::optional<Http::ResponseData> refusal
            = framesInMediaType(*file, object.sopInstanceUid, media, requestedSyntax, held))
            return std::move(*refusal);
        const QString partType
            = QStringLiteral("%1; transfer-syntax=%2").arg(media.type, ObjectTranscoding::currentSyntax(*file));
        parts = frameParts(*file, *numbers, &PixelFrames::frame, false, partType, boundary, answer.status);
    }
    Http::Headers::add(answer.headers, Http::Headers::contentType,
                       MultipartBoundary::contentType(media.type, boundary));
    answer.setMultipartBody(*parts);
    return answer;
}
