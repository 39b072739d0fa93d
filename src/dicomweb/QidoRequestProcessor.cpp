#include "dicomweb/QidoRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConditionBuilder.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "dicom/web/IncludeFields.h"
#include "dicom/web/QidoDataset.h"
#include "dicom/web/QueryParameterMaps.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MultipartBoundary.h"
#include "dicomweb/QidoJsonBodyWriter.h"
#include "dicomweb/QidoParameters.h"
#include "http/HttpStatus.h"

#include <memory>
#include <optional>
#include <utility>

namespace {

const QString qidoDicomJson = QStringLiteral("application/dicom+json");
const QString qidoDicomXml = QStringLiteral("application/dicom+xml");

using QueryReader = AttributeMap (*)(const QueryParameterMaps::Items&);

// Answers up to this size are made whole and sent with their length.
constexpr qint64 qidoWholeAnswerBytes = 64 * 1024;

// The results of one search: how many, and each result made from its record when it is wanted.
struct QidoResults {
    std::size_t count = 0;
    QidoJsonBodyWriter::Result make;
};

enum class Level { Study, Series, Instance };

struct ResourceSearch {
    Level level;
    std::vector<QueryReader> readers;  // in order; a later level replaces an equal key
    bool studyFromPath = false;
    bool seriesFromPath = false;
};

ResourceSearch resourceSearch(QidoRequestProcessor::Resource resource)
{
    using Resource = QidoRequestProcessor::Resource;
    const QueryReader study = QueryParameterMaps::studyQueryToMap;
    const QueryReader series = QueryParameterMaps::seriesQueryToMap;
    const QueryReader instance = QueryParameterMaps::instanceQueryToMap;
    switch (resource) {
    case Resource::Studies:
        return {Level::Study, {study}};
    case Resource::Series:
        return {Level::Series, {study, series}};
    case Resource::StudySeries:
        return {Level::Series, {series}, true};
    case Resource::Instances:
        return {Level::Instance, {study, series, instance}};
    case Resource::StudyInstances:
        return {Level::Instance, {series, instance}, true};
    case Resource::SeriesInstances:
        return {Level::Instance, {instance}, true, true};
    }
    return {Level::Study, {}};
}

// The filters of the query's items at the resource's levels, then the UIDs of the path, which
// replace any the query gave.
AttributeMap searchConditions(const ResourceSearch& search, const QueryParameterMaps::Items& items,
                              const Http::ResourceHandler::Parameters& path)
{
    AttributeMap conditions;
    for (QueryReader reader : search.readers)
        AttributeMap::merge(conditions, reader(items));
    if (search.studyFromPath)
        conditions.insert(AttributeKey::StudyInstanceUid, path.value(QStringLiteral("study")));
    if (search.seriesFromPath)
        conditions.insert(AttributeKey::SeriesInstanceUid, path.value(QStringLiteral("series")));
    return conditions;
}

// The first query parameter whose filter value can't be matched (a date that is no date); empty
// when every one can.
QString unmatchableParameter(const ResourceSearch& search, const QueryParameterMaps::Items& items, bool fuzzy)
{
    const SqlConditionBuilder builder = SqlConditionBuilder::forConfiguredDriver();
    for (const auto& item : items) {
        for (QueryReader reader : search.readers) {
            if (builder.firstUnmatchableKey(reader({item}), fuzzy) >= 0)
                return item.first;
        }
    }
    return QString();
}

// The records of one paged search, kept for the answer, which makes each result when it needs it;
// nothing when the search failed.
template <typename Record, typename Search, typename Build>
std::optional<QidoResults> runSearch(Search search, Build build)
{
    auto rows = std::make_shared<RecordList<Record>>();
    if (!search(*rows))
        return std::nullopt;
    return QidoResults{rows->size(), [rows, build](std::size_t index) { return build(*rows->at(index)); }};
}

// The rows of a study or series search, on a connection of its own; a failure is logged here.
template <typename Record, typename Search>
bool qidoIndexRows(Search search, RecordList<Record>& rows)
{
    SqlConnection connection;
    DbResult<RecordList<Record>> found = search(connection);
    if (!found) {
        logWarn(LogModuleTag::Wado) << "QIDO-RS: the search failed: " << found.error().text();
        return false;
    }
    rows = std::move(found).value();
    return true;
}

std::optional<QidoResults> searchLevel(Level level, const AttributeMap& conditions, const QidoParameters& parameters,
                                       const QVector<AttributeTag>& includeTags, const QString& baseUrl)
{
    const bool fuzzy = parameters.fuzzymatch;
    const uint limit = parameters.limit;
    const uint offset = parameters.offset;
    switch (level) {
    case Level::Study:
        return runSearch<Study>(
            [&](RecordList<Study>& rows) {
                return qidoIndexRows(
                    [&](SqlConnection& connection) {
                        return StudyDAO::searchPage(connection, conditions, fuzzy, limit, offset);
                    },
                    rows);
            },
            [=](const Study& row) { return QidoDataset::ofStudy(row, baseUrl, includeTags); });
    case Level::Series:
        // Always with the study's columns: the Retrieve URL of a series needs its study's UID.
        return runSearch<Series>(
            [&](RecordList<Series>& rows) {
                return qidoIndexRows(
                    [&](SqlConnection& connection) {
                        return SeriesDAO::selectPageWithStudy(connection, conditions, fuzzy, limit, offset);
                    },
                    rows);
            },
            [=](const Series& row) { return QidoDataset::ofSeries(row, baseUrl, includeTags); });
    case Level::Instance:
        return runSearch<DicomObject>(
            [&](RecordList<DicomObject>& rows) {
                SqlConnection connection;
                DbResult<RecordList<DicomObject>> found = includeTags.isEmpty()
                    ? DicomObjectsDAO::find(connection, conditions, fuzzy, limit, offset)
                    : DicomObjectsDAO::searchInstances(connection, conditions, fuzzy, limit, offset);
                if (!found) {
                    logWarn(LogModuleTag::Http)
                        << "QidoRequestProcessor: cannot search the instances: " << found.error().text();
                    return false;
                }
                rows = std::move(found).value();
                return true;
            },
            [=](const DicomObject& row) { return QidoDataset::ofInstance(row, baseUrl, includeTags); });
    }
    return std::nullopt;
}

Http::ResponseData qidoXmlAnswer(const QidoResults& results)
{
    const QString boundary = MultipartBoundary::make();
    QVector<Http::MultipartPart> parts;
    parts.reserve(int(results.count));
    for (std::size_t index = 0; index < results.count; ++index) {
        Http::MultipartPart part;
        Http::Headers::add(part.headers, Http::Headers::contentType, qidoDicomXml);
        part.boundary = boundary;
        part.data = results.make(index).toXml();
        parts.append(part);
    }
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType,
                       MultipartBoundary::contentType(qidoDicomXml, boundary));
    answer.setMultipartBody(parts);
    return answer;
}

// An answer that fits in one piece goes out whole with its length; a larger one is made while it
// is sent.
Http::ResponseData qidoJsonAnswer(const QidoResults& results)
{
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, qidoDicomJson);
    auto writer = std::make_unique<QidoJsonBodyWriter>(results.count, results.make);
    QByteArray first;
    if (writer->writeResults(first, qidoWholeAnswerBytes)) {
        answer.setBody(first);
        return answer;
    }
    writer->sendFirst(std::move(first));
    answer.body = std::move(writer);
    return answer;
}

}  // namespace

Http::ResponseData QidoRequestProcessor::search(Resource resource, const Http::Request& request,
                                                const Http::ResourceHandler::Parameters& pathParameters)
{
    const QStringList offered{qidoDicomJson, qidoDicomXml};
    const std::optional<MediaType> answerType = DicomWebRequest::negotiate(request, qidoDicomJson, offered);
    if (!answerType)
        return DicomWebRequest::notAcceptable(offered);
    const QueryParameterMaps::Items items = DicomWebRequest::queryItems(request);
    const QidoParameters parameters = QidoParameters::fromQuery(items);
    const ResourceSearch search = resourceSearch(resource);
    const QString unmatchable = unmatchableParameter(search, items, parameters.fuzzymatch);
    if (!unmatchable.isEmpty())
        return Http::ResponseData::badRequest(QStringLiteral("The value of %1 can't be matched").arg(unmatchable));
    const std::optional<QidoResults> results
        = searchLevel(search.level, searchConditions(search, items, pathParameters), parameters,
                      IncludeFields::resolve(parameters.includefield), DicomWebRequest::baseUrl(request));
    if (!results)
        return Http::ResponseData::internalServerError();
    if (results->count == 0) {
        Http::ResponseData answer = Http::ResponseData::noContent();
        Http::Headers::add(answer.headers, Http::Headers::contentType, qidoDicomJson);
        return answer;
    }
    if (answerType->typeAndSubtype() == qidoDicomXml)
        return qidoXmlAnswer(*results);
    return qidoJsonAnswer(*results);
}
