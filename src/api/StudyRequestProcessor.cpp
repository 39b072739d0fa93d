#include "api/StudyRequestProcessor.h"

#include "api/NotAcceptableAnswer.h"
#include "api/PeerMoveAnswer.h"
#include "api/QueryFilter.h"
#include "api/ZipDownload.h"
#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "db/StudyRemoval.h"
#include "dicom/records/RecordJson.h"
#include "http/ContentNegotiation.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "pipeline/DeleteFilesThread.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <optional>

using Http::ResponseData;

namespace {

const QString studyUidParameter = QStringLiteral("study-uid");
const QString studyJsonType = QStringLiteral("application/json");
const QString studyZipType = QStringLiteral("application/zip");
constexpr int studyLevel = 1;

const std::vector<QueryFilter::Item> studyFilterItems{
    {"patient-name", AttributeKey::PatientName, '+', ' '},
    {"patient-id", AttributeKey::PatientId},
    {"patient-sex", AttributeKey::PatientSex},
    {"patient-dob", AttributeKey::PatientBirthDate},
    {"study-date", AttributeKey::StudyDate},
    {"accession-number", AttributeKey::AccessionNumber},
    {"modality", AttributeKey::ModalitiesInStudy, '|', '\\'},
};

AttributeMap studyFilter(const QUrlQuery& query)
{
    return QueryFilter::conditions(query, studyFilterItems,
                                   {"study-date-after", "study-date-before", AttributeKey::StudyDate});
}

// The study of the path; 404 when there is none, 500 when the lookup failed.
std::optional<ResponseData> findStudy(const StudyRequestProcessor::Parameters& parameters,
                                      std::unique_ptr<Study>& study)
{
    const QString studyUid = parameters.value(studyUidParameter);
    SqlConnection connection;
    DbResult<std::unique_ptr<Study>> found = StudyDAO::selectByUid(connection, studyUid);
    if (found.isNotFound())
        return ResponseData::notFound();
    if (found.isFailure()) {
        logWarn(LogModuleTag::Http) << "StudyRequestProcessor: cannot read study " << studyUid << ": "
                                    << found.error().text();
        return ResponseData::internalServerError();
    }
    study = std::move(found).value();
    return std::nullopt;
}

ResponseData studyArchive(const QString& studyUid)
{
    SqlConnection connection;
    const DbResult<QStringList> paths = DicomObjectsDAO::selectPathsByStudyUid(connection, studyUid);
    if (!paths) {
        logWarn(LogModuleTag::Http) << "StudyRequestProcessor: cannot list the files of study " << studyUid << ": "
                                    << paths.error().text();
        return ResponseData::internalServerError();
    }
    if (paths->isEmpty())
        return ResponseData::notFound();
    return ZipDownload::answer(*paths, studyUid, QStringLiteral("study_") + studyUid);
}

}  // namespace

ResponseData StudyRequestProcessor::getStudies(const Http::Request& request, const Parameters&)
{
    const Http::ItemsRangePaging paging(request);
    if (std::optional<ResponseData> refusal = paging.refusal())
        return std::move(*refusal);
    const QUrlQuery query(request.url);
    const QueryFilter::Sort sort = QueryFilter::sortOf(query);
    SqlConnection connection;
    const DbResult<StudyDAO::SearchResult> found = StudyDAO::search(
        connection, studyFilter(query), {int(paging.limit()), int(paging.offset()), sort.key, sort.ascending, true});
    if (!found) {
        logWarn(LogModuleTag::Http) << "StudyRequestProcessor: cannot search studies: " << found.error().text();
        return ResponseData::internalServerError();
    }
    QJsonArray rows;
    for (const auto& study : found->studies)
        rows.append(studyToJson(*study));
    return paging.answer(rows, found->total);
}

ResponseData StudyRequestProcessor::getStudy(const Http::Request& request, const Parameters& parameters)
{
    const QString type = negotiateContentType(Http::Headers::values(request.headers, Http::Headers::accept),
                                              {studyJsonType, studyZipType});
    if (type == studyZipType)
        return studyArchive(parameters.value(studyUidParameter));
    if (type.isEmpty())
        return NotAcceptableAnswer::listing({studyJsonType, studyZipType});
    std::unique_ptr<Study> study;
    if (std::optional<ResponseData> failure = findStudy(parameters, study))
        return std::move(*failure);
    return ResponseData::jsonObject(studyToJson(*study));
}

ResponseData StudyRequestProcessor::removeStudy(const Http::Request&, const Parameters& parameters)
{
    const QString studyUid = parameters.value(studyUidParameter);
    SqlConnection connection;
    DbResult<QStringList> paths = StudyRemoval::remove(connection, studyUid);
    if (paths.isNotFound())
        return ResponseData::notFound();
    if (paths.isFailure()) {
        logWarn(LogModuleTag::Http) << "StudyRequestProcessor: cannot remove study " << studyUid << ": "
                                    << paths.error().text();
        return ResponseData::internalServerError();
    }
    DeleteFilesThread::start(std::move(paths).value());
    return ResponseData::noContent();
}

ResponseData StudyRequestProcessor::getStudySeries(const Http::Request&, const Parameters& parameters)
{
    std::unique_ptr<Study> study;
    if (std::optional<ResponseData> failure = findStudy(parameters, study))
        return std::move(*failure);
    SqlConnection connection;
    const DbResult<RecordList<Series>> series
        = SeriesDAO::search(connection, {{AttributeKey::StudyInstanceUid, study->studyInstanceUid}});
    if (!series) {
        logWarn(LogModuleTag::Http) << "StudyRequestProcessor: cannot read the series of study "
                                    << study->studyInstanceUid << ": " << series.error().text();
        return ResponseData::internalServerError();
    }
    QJsonArray rows;
    for (const auto& one : *series)
        rows.append(seriesToJson(*one, true));
    return Http::ItemsRangePaging::wholeList(rows);
}

ResponseData StudyRequestProcessor::moveStudy(const AETitlesCache& peers, const Http::Request& request,
                                              const Parameters& parameters)
{
    const std::optional<int> peerId = PeerMoveAnswer::peerId(request);
    if (!peerId)
        return ResponseData::badRequest(QString());
    std::unique_ptr<Study> study;
    if (std::optional<ResponseData> failure = findStudy(parameters, study))
        return std::move(*failure);
    return PeerMoveAnswer::send(peers, *peerId, studyLevel, study->id);
}
