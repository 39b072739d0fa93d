#include "api/SeriesRequestProcessor.h"

#include "api/NotAcceptableAnswer.h"
#include "api/ObjectPicture.h"
#include "api/PeerMoveAnswer.h"
#include "api/ZipDownload.h"
#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SeriesRemoval.h"
#include "db/SqlConnection.h"
#include "dicom/records/RecordJson.h"
#include "http/ContentNegotiation.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "pipeline/DeleteFilesThread.h"

#include <QJsonArray>

#include <optional>

using Http::ResponseData;

namespace {

const QString seriesUidParameter = QStringLiteral("series-uid");
const QString seriesJsonType = QStringLiteral("application/json");
const QString seriesZipType = QStringLiteral("application/zip");
constexpr int seriesLevel = 2;
constexpr int thumbnailSide = 150;

// The series of the path; 404 when there is none, 500 when the lookup failed.
std::optional<ResponseData> findSeries(const SeriesRequestProcessor::Parameters& parameters,
                                       std::unique_ptr<Series>& series)
{
    const QString seriesUid = parameters.value(seriesUidParameter);
    SqlConnection connection;
    DbResult<std::unique_ptr<Series>> found = SeriesDAO::selectByUid(connection, seriesUid);
    if (found.isNotFound())
        return ResponseData::notFound();
    if (found.isFailure()) {
        logWarn(LogModuleTag::Http) << "SeriesRequestProcessor: cannot read series " << seriesUid << ": "
                                    << found.error().text();
        return ResponseData::internalServerError();
    }
    series = std::move(found).value();
    return std::nullopt;
}

// The series' objects in instance number order, after the series was found.
std::optional<ResponseData> seriesFindObjects(const SeriesRequestProcessor::Parameters& parameters,
                                              RecordList<DicomObject>& objects)
{
    std::unique_ptr<Series> series;
    if (std::optional<ResponseData> failure = findSeries(parameters, series))
        return failure;
    SqlConnection connection;
    DbResult<RecordList<DicomObject>> found
        = DicomObjectsDAO::selectByUid(connection, {{AttributeKey::SeriesInstanceUid, series->seriesInstanceUid}});
    if (!found) {
        logWarn(LogModuleTag::Http) << "SeriesRequestProcessor: cannot select the objects of series "
                                    << series->seriesInstanceUid << ": " << found.error().text();
        return ResponseData::internalServerError();
    }
    objects = std::move(found).value();
    return std::nullopt;
}

ResponseData seriesArchive(const QString& seriesUid)
{
    SqlConnection connection;
    const DbResult<QStringList> paths = DicomObjectsDAO::selectPathsBySeriesUid(connection, seriesUid);
    if (!paths) {
        logWarn(LogModuleTag::Http) << "SeriesRequestProcessor: cannot list the files of series " << seriesUid << ": "
                                    << paths.error().text();
        return ResponseData::internalServerError();
    }
    if (paths->isEmpty())
        return ResponseData::notFound();
    return ZipDownload::answer(*paths, seriesUid, QStringLiteral("series_") + seriesUid);
}

}  // namespace

ResponseData SeriesRequestProcessor::getSeries(const Http::Request& request, const Parameters& parameters)
{
    const QString type = negotiateContentType(Http::Headers::values(request.headers, Http::Headers::accept),
                                              {seriesJsonType, seriesZipType});
    if (type == seriesZipType)
        return seriesArchive(parameters.value(seriesUidParameter));
    if (type.isEmpty())
        return NotAcceptableAnswer::listing({seriesJsonType, seriesZipType});
    std::unique_ptr<Series> series;
    if (std::optional<ResponseData> failure = findSeries(parameters, series))
        return std::move(*failure);
    return ResponseData::jsonObject(seriesToJson(*series, true));
}

ResponseData SeriesRequestProcessor::removeSeries(const Http::Request&, const Parameters& parameters)
{
    const QString seriesUid = parameters.value(seriesUidParameter);
    SqlConnection connection;
    DbResult<SeriesRemoval::Removed> removal = SeriesRemoval::remove(connection, seriesUid);
    if (removal.isNotFound())
        return ResponseData::notFound();
    if (removal.isFailure()) {
        logWarn(LogModuleTag::Http) << "SeriesRequestProcessor: cannot remove series " << seriesUid << ": "
                                    << removal.error().text();
        return ResponseData::internalServerError();
    }
    DeleteFilesThread::start(std::move(removal->paths));
    return ResponseData::noContent();
}

ResponseData SeriesRequestProcessor::getSeriesObjects(const Http::Request&, const Parameters& parameters)
{
    RecordList<DicomObject> objects;
    if (std::optional<ResponseData> failure = seriesFindObjects(parameters, objects))
        return std::move(*failure);
    QJsonArray rows;
    for (const auto& object : objects)
        rows.append(dicomObjectToJson(*object));
    return Http::ItemsRangePaging::wholeList(rows);
}

ResponseData SeriesRequestProcessor::getSeriesThumbnail(const Http::Request&, const Parameters& parameters)
{
    RecordList<DicomObject> objects;
    if (std::optional<ResponseData> failure = seriesFindObjects(parameters, objects))
        return std::move(*failure);
    if (objects.empty())
        return ResponseData::internalServerError();
    const QSize side(thumbnailSide, thumbnailSide);
    const FramePicture picture
        = FramePicture::firstFrame(*objects.front(), side, [&side](const QImage& frame) -> std::optional<QByteArray> {
              const QImage scaled = ObjectPicture::scaled(frame, side);
              if (scaled.isNull())
                  return std::nullopt;
              return ObjectPicture::encode(ObjectPicture::onCanvas(scaled, side, QColor(Qt::black)), "jpeg");
          });
    if (std::optional<ResponseData> refusal = ObjectPicture::refusal(picture.outcome, "jpeg"))
        return std::move(*refusal);
    return ObjectPicture::answer(picture.bytes, "jpeg");
}

ResponseData SeriesRequestProcessor::moveSeries(const AETitlesCache& peers, const Http::Request& request,
                                                const Parameters& parameters)
{
    const std::optional<int> peerId = PeerMoveAnswer::peerId(request);
    if (!peerId)
        return ResponseData::badRequest(QString());
    std::unique_ptr<Series> series;
    if (std::optional<ResponseData> failure = findSeries(parameters, series))
        return std::move(*failure);
    return PeerMoveAnswer::send(peers, *peerId, seriesLevel, series->id);
}
