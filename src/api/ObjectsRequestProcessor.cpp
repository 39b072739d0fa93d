#include "api/ObjectsRequestProcessor.h"

#include "api/DicomXmlCharset.h"
#include "api/NotAcceptableAnswer.h"
#include "api/ObjectPayloadAnswer.h"
#include "api/ObjectPicture.h"
#include "api/QueryFilter.h"
#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "dicom/render/FrameRenderer.h"
#include "dicom/render/ImageOverlays.h"
#include "dicom/records/RecordJson.h"
#include "dicom/io/StoredDicomFile.h"
#include "http/ContentNegotiation.h"
#include "http/Request.h"

#include <QFile>
#include <QUrlQuery>

#include <optional>
#include <utility>

using Http::ResponseData;

namespace {

const QString objectUidParameter = QStringLiteral("object-uid");
const QString objectsJsonType = QStringLiteral("application/json");
const QString objectsDicomType = QStringLiteral("application/dicom");
const QString objectsPngType = QStringLiteral("image/png");
const QString objectsJpegType = QStringLiteral("image/jpeg");
// Larger pictures are refused before anything is allocated for them.
constexpr int maxPictureSide = 4096;

// The object of the path; on the long path of tags and payload also its series and study.
std::optional<ResponseData> findObject(const QString& objectUid, QSharedPointer<DicomObject>& object,
                                       const QString& seriesUid = QString(), const QString& studyUid = QString())
{
    SqlConnection connection;
    DbResult<QSharedPointer<DicomObject>> found
        = DicomObjectsDAO::selectWithFullPath(connection, objectUid, seriesUid, studyUid);
    if (found.isNotFound())
        return ResponseData::notFound();
    if (!found) {
        logWarn(LogModuleTag::Http) << "InstanceRequestProcessor: cannot select object " << objectUid << ": "
                                    << found.error().text();
        return ResponseData::internalServerError();
    }
    object = *found;
    return std::nullopt;
}

ResponseData objectJson(const QString& objectUid)
{
    SqlConnection connection;
    const DbResult<std::unique_ptr<DicomObject>> object
        = DicomObjectsDAO::selectBySopInstanceUid(connection, objectUid);
    if (object.isNotFound())
        return ResponseData::notFound();
    if (!object) {
        logWarn(LogModuleTag::Http) << "InstanceRequestProcessor: cannot select object " << objectUid << ": "
                                    << object.error().text();
        return ResponseData::internalServerError();
    }
    return ResponseData::jsonObject(dicomObjectToJson(**object));
}

ResponseData objectFile(const QString& objectUid)
{
    QSharedPointer<DicomObject> object;
    if (std::optional<ResponseData> failure = findObject(objectUid, object))
        return std::move(*failure);
    const QString path = object->filePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        logWarn(LogModuleTag::Http) << "InstanceRequestProcessor: cannot open object " << objectUid << " with path "
                                    << path;
        return ResponseData::internalServerError();
    }
    ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, objectsDicomType);
    // The UID is a valid UID (digits and dots), or the object would have no file path.
    Http::Headers::add(answer.headers, Http::Headers::contentDisposition,
                       QStringLiteral("filename: \"object_%1\"").arg(objectUid));
    answer.setFileBody(path, 0, file.size());
    return answer;
}

// AARRGGBB in hexadecimal (characters after the eighth ignored); opaque black when empty.
std::optional<QColor> backgroundColour(const QString& text)
{
    if (text.isEmpty())
        return QColor(Qt::black);
    int channels[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        channels[i] = text.mid(i * 2, 2).toInt(&ok, 16);
        if (!ok || text.size() < (i + 1) * 2)
            return std::nullopt;
    }
    return QColor(channels[1], channels[2], channels[3], channels[0]);
}

std::optional<int> pictureSide(const QUrlQuery& query, const char* name)
{
    bool ok = false;
    const int side = QueryFilter::value(query, name).toInt(&ok, 10);
    return ok && side >= 1 && side <= maxPictureSide ? std::optional<int>(side) : std::nullopt;
}

struct Picture {
    QImage image;
    QSize rulerSize;  // the size the object's image is shown in
};

// The size and background the query asks the frame in: none when it doesn't give both sides;
// `malformed` when a side or the colour is not one.
struct Resize {
    std::optional<QSize> size;
    QColor colour;
    bool malformed = false;
};

Resize resizeOf(const QUrlQuery& query)
{
    Resize resize;
    if (!query.hasQueryItem(QStringLiteral("cols")) || !query.hasQueryItem(QStringLiteral("rows")))
        return resize;
    const std::optional<int> columns = pictureSide(query, "cols");
    const std::optional<int> rows = pictureSide(query, "rows");
    // The parameter's spelling is what clients send; kept for compatibility.
    const std::optional<QColor> colour = backgroundColour(QueryFilter::value(query, "backgroung-color"));
    resize.malformed = !columns || !rows || !colour;
    if (!resize.malformed) {
        resize.size = QSize(*columns, *rows);
        resize.colour = *colour;
    }
    return resize;
}

// False when the painting doesn't fit the grant: the picture, shared with the frame when it was not
// resized, is copied before it is painted over.
bool annotate(const DicomObject& object, Picture& picture)
{
    picture.image
        = FrameRenderer::drawnStep(FrameRenderer::pictureBytesOf(picture.image.width(), picture.image.height()), [&] {
              QImage painted = std::move(picture.image);
              ImageOverlays overlays;
              overlays.drawDescriptions(&object, painted);
              overlays.drawCube(&object, painted);
              overlays.drawLetters(&object, painted);
              if (object.series && object.series->modality != QLatin1String("US"))
                  overlays.drawRightRuler(&object, picture.rulerSize, painted);
              return painted;
          });
    return !picture.image.isNull();
}

// The frame in the size and background asked, annotated when asked, encoded; nothing when it can't
// be scaled or encoded.
std::optional<QByteArray> finishedPicture(const DicomObject& object, const QImage& frame, const Resize& resize,
                                          bool annotated, const char* format)
{
    Picture picture{frame, frame.size()};
    if (resize.size) {
        const QImage scaled = ObjectPicture::scaled(frame, *resize.size);
        if (scaled.isNull())
            return std::nullopt;
        picture = {ObjectPicture::onCanvas(scaled, *resize.size, resize.colour), scaled.size()};
        if (picture.image.isNull())
            return std::nullopt;
    }
    if (annotated && !annotate(object, picture))
        return std::nullopt;
    return ObjectPicture::encode(picture.image, format);
}

ResponseData objectImage(const Http::Request& request, const QString& objectUid, const char* format)
{
    QSharedPointer<DicomObject> object;
    if (std::optional<ResponseData> failure = findObject(objectUid, object))
        return std::move(*failure);
    const QUrlQuery query(request.url);
    const Resize resize = resizeOf(query);
    const bool annotated
        = QueryFilter::value(query, "add-annotations").compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // A malformed size is answered once the frame showed it has a picture, as the frame's refusals
    // come first; nothing is scaled or encoded for it.
    const FramePicture picture = FramePicture::firstFrame(
        *object, resize.size.value_or(QSize()), [&](const QImage& frame) -> std::optional<QByteArray> {
            if (resize.malformed)
                return QByteArray();
            return finishedPicture(*object, frame, resize, annotated, format);
        });
    if (std::optional<ResponseData> refusal = ObjectPicture::refusal(picture.outcome, format))
        return std::move(*refusal);
    if (resize.malformed)
        return ResponseData::badRequest(QString());
    return ObjectPicture::answer(picture.bytes, format);
}

// The object of the path, its file opened and read; `operation` starts the log lines.
std::optional<ResponseData> readObjectFile(const ObjectsRequestProcessor::Parameters& parameters, const char* operation,
                                           QSharedPointer<DicomObject>& object, std::unique_ptr<StoredDicomFile>& file)
{
    if (std::optional<ResponseData> failure
        = findObject(parameters.value(objectUidParameter), object, parameters.value(QStringLiteral("series-uid")),
                     parameters.value(QStringLiteral("study-uid"))))
        return failure;
    const QString path = object->filePath();
    file = std::make_unique<StoredDicomFile>(path);
    QString error;
    if (!file->open(error)) {
        logWarn(LogModuleTag::Http) << operation << "error opening file " << path << ": " << error;
        return ResponseData::internalServerError();
    }
    if (!file->read(error)) {
        logWarn(LogModuleTag::Http) << operation << "error loading file " << path << ": " << error;
        return ResponseData::internalServerError();
    }
    return std::nullopt;
}

}  // namespace

ResponseData ObjectsRequestProcessor::getObject(const Http::Request& request, const Parameters& parameters)
{
    const QString type = negotiateContentType(Http::Headers::values(request.headers, Http::Headers::accept),
                                              {objectsJsonType, objectsDicomType, objectsPngType, objectsJpegType});
    const QString objectUid = parameters.value(objectUidParameter);
    if (type == objectsJsonType)
        return objectJson(objectUid);
    if (type == objectsDicomType)
        return objectFile(objectUid);
    if (type == objectsPngType)
        return objectImage(request, objectUid, "png");
    if (type == objectsJpegType)
        return objectImage(request, objectUid, "jpeg");
    return NotAcceptableAnswer::listing({objectsJsonType, objectsDicomType, objectsJpegType, objectsPngType});
}

ResponseData ObjectsRequestProcessor::getDicomTags(const Http::Request&, const Parameters& parameters)
{
    const char* const operation = "ObjectsRequestProcessor::getDicomTags: ";
    QSharedPointer<DicomObject> object;
    std::unique_ptr<StoredDicomFile> file;
    if (std::optional<ResponseData> failure = readObjectFile(parameters, operation, object, file))
        return std::move(*failure);
    QString error;
    const std::optional<QByteArray> listing = file->xmlListing(error);
    if (!listing) {
        logWarn(LogModuleTag::Http) << operation << "writing XML failed. Error: " << error;
        return ResponseData::internalServerError();
    }
    QString type = QStringLiteral("application/dicom+xml");
    const QString charset = DicomXmlCharset::of(file->specificCharacterSet());
    if (!charset.isEmpty())
        type += QStringLiteral("; charset=") + charset;
    ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, type);
    answer.setBody(*listing);
    return answer;
}

ResponseData ObjectsRequestProcessor::getObjectPayload(const Http::Request& request, const Parameters& parameters)
{
    const QStringList offered = ObjectPayloadAnswer::offeredTypes();
    if (negotiateContentType(Http::Headers::values(request.headers, Http::Headers::accept), offered).isEmpty())
        return NotAcceptableAnswer::listing(ObjectPayloadAnswer::refusalListing());
    const Http::Range range = Http::Range::parse(Http::Headers::value(request.headers, Http::Headers::range));
    if (range.isPresent() && (!range.isValid() || !range.isBytes()))
        return ResponseData::rangeNotSatisfiable();
    QSharedPointer<DicomObject> object;
    std::unique_ptr<StoredDicomFile> file;
    if (std::optional<ResponseData> failure
        = readObjectFile(parameters, "ObjectsRequestProcessor::getObjectPayload ", object, file))
        return std::move(*failure);
    return ObjectPayloadAnswer::answer(*object, *file, range);
}
