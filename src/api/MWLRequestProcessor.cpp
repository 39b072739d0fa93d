#include "api/MWLRequestProcessor.h"

#include "api/MediaType.h"
#include "api/QueryFilter.h"
#include "db/MWLDAO.h"
#include "dicom/records/WorklistJson.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"

#include <QJsonArray>

#include <optional>

using Http::ResponseData;
using Parameters = MWLRequestProcessor::Parameters;

namespace {

const std::vector<QueryFilter::Item> mwlFilterItems{
    {"patient-id", AttributeKey::WorklistPid},
    {"patient-name", AttributeKey::WorklistPatientName, '+', ' '},
    {"patient-sex", AttributeKey::WorklistPatientSex},
    {"patient-dob", AttributeKey::WorklistPatientBirthDate},
    {"accession-number", AttributeKey::WorklistAccessionNumber},
    {"admission-id", AttributeKey::AdmissionId},
    {"modality", AttributeKey::SpsModality},
    {"station-ae-title", AttributeKey::ScheduledStationAeTitle},
    {"start-date", AttributeKey::SpsStartDate},
    {"step-description", AttributeKey::SpsDescription, '+', ' '},
    {"physician-name", AttributeKey::ScheduledPerformingPhysicianName, '+', ' '},
    {"status", AttributeKey::SpsStatus},
};

QString procedureUid(const Parameters& parameters)
{
    return parameters.value(QStringLiteral("procedure-uid"));
}

// The answer when no procedure has the path's UID (404) or the lookup failed (500).
std::optional<ResponseData> findProcedure(const QString& studyUid)
{
    bool found = false;
    if (!MWLDAO::findProcedureIdByStudyUid(studyUid, found))
        return ResponseData::internalServerError();
    if (!found)
        return ResponseData::notFound();
    return std::nullopt;
}

// The step id of a step path that names a step of the procedure, or the answer: 400 for an id
// that is not a positive number or an empty UID, 404 for a step of no procedure with the UID.
std::optional<ResponseData> findStep(const Parameters& parameters, int& stepId)
{
    bool numeric = false;
    stepId = parameters.value(QStringLiteral("step-id")).toInt(&numeric, 10);
    if (!numeric || stepId <= 0 || procedureUid(parameters).isEmpty())
        return ResponseData::badRequest(QString());
    bool found = false;
    if (!MWLDAO::findStep(procedureUid(parameters), stepId, found))
        return ResponseData::internalServerError();
    if (!found)
        return ResponseData::notFound();
    return std::nullopt;
}

ResponseData mwlDoneOrFailed(bool done)
{
    return done ? ResponseData::noContent() : ResponseData::internalServerError();
}

}  // namespace

AttributeMap MWLRequestProcessor::worklistFilterFromQuery(const QUrlQuery& query)
{
    return QueryFilter::conditions(query, mwlFilterItems,
                                   {"start-date-after", "start-date-before", AttributeKey::SpsStartDate});
}

ResponseData MWLRequestProcessor::getProcedures(const Http::Request& request, const Parameters&)
{
    const Http::ItemsRangePaging paging(request);
    if (std::optional<ResponseData> refusal = paging.refusal())
        return std::move(*refusal);
    const QUrlQuery query(request.url);
    const QueryFilter::Sort sort = QueryFilter::sortOf(query);
    QVector<ScheduledProceduresWorklist> procedures;
    int total = 0;
    if (!MWLDAO::searchProcedures(worklistFilterFromQuery(query), procedures, &total, int(paging.limit()),
                                  int(paging.offset()), sort.key, sort.ascending, nullptr))
        return ResponseData::internalServerError();
    QJsonArray rows;
    for (const ScheduledProceduresWorklist& procedure : procedures)
        rows.append(worklistToJson(procedure, false));
    return paging.answer(rows, total);
}

ResponseData MWLRequestProcessor::addProcedure(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData parsed;
    const QJsonObject body = Http::parseRequestJson(request, {}, &parsed);
    if (parsed.status != Http::Status::ok || body.isEmpty())
        return ResponseData::badRequest(QStringLiteral("Parsing json failed"));
    ScheduledProceduresWorklist procedure = worklistFromJson(body);
    if (procedure.steps.isEmpty())
        return ResponseData::badRequest(QStringLiteral("Requested procedures cannot be added without steps"));
    if (!MWLDAO::insert(procedure, nullptr))
        return ResponseData::internalServerError();
    ResponseData answer = ResponseData::jsonObject(worklistToJson(procedure, true));
    answer.status = Http::Status::created;
    Http::Headers::add(answer.headers, Http::Headers::location, QStringLiteral("/v2/mwl/%1").arg(procedure.studyUid));
    return answer;
}

ResponseData MWLRequestProcessor::cleanup(const Http::Request&, const Parameters&)
{
    return mwlDoneOrFailed(MWLDAO::removeCompleted());
}

ResponseData MWLRequestProcessor::getStatuses(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonArray({StepStatus::Scheduled, StepStatus::InProgress, StepStatus::Completed,
                                    StepStatus::Discontinued, StepStatus::Missed, StepStatus::Canceled});
}

ResponseData MWLRequestProcessor::getProcedure(const Http::Request&, const Parameters& parameters)
{
    const QString studyUid = procedureUid(parameters);
    if (std::optional<ResponseData> failure = findProcedure(studyUid))
        return std::move(*failure);
    QVector<ScheduledProcedureStep> steps;
    if (!MWLDAO::selectSteps(studyUid, steps, nullptr))
        return ResponseData::internalServerError();
    QJsonArray rows;
    for (const ScheduledProcedureStep& step : steps)
        rows.append(scheduledStepToJson(step));
    return ResponseData::jsonArray(rows);
}

ResponseData MWLRequestProcessor::removeProcedure(const Http::Request&, const Parameters& parameters)
{
    const QString studyUid = procedureUid(parameters);
    if (std::optional<ResponseData> failure = findProcedure(studyUid))
        return std::move(*failure);
    return mwlDoneOrFailed(MWLDAO::removeProcedureByStudyUid(studyUid));
}

ResponseData MWLRequestProcessor::removeStep(const Http::Request&, const Parameters& parameters)
{
    int stepId = 0;
    if (std::optional<ResponseData> failure = findStep(parameters, stepId))
        return std::move(*failure);
    const QString studyUid = procedureUid(parameters);
    int count = 0;
    if (!MWLDAO::countStepsByStudyUid(studyUid, count))
        return ResponseData::internalServerError();
    return mwlDoneOrFailed(count < 2 ? MWLDAO::removeProcedureByStudyUid(studyUid) : MWLDAO::removeStep(stepId));
}

ResponseData MWLRequestProcessor::resetStep(const Http::Request&, const Parameters& parameters)
{
    int stepId = 0;
    if (std::optional<ResponseData> failure = findStep(parameters, stepId))
        return std::move(*failure);
    ScheduledProcedureStep step;
    if (!MWLDAO::resetStep(procedureUid(parameters), stepId) || !MWLDAO::selectStep(stepId, step, nullptr))
        return ResponseData::internalServerError();
    return ResponseData::jsonObject(scheduledStepToJson(step));
}
