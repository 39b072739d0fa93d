/*
 * Answers the worklist requests by turning them into MWLDAO calls and the results into JSON or a
 * bare status. A handler that needs the database opens one SqlConnection and uses it for its
 * lookups and changes alike. Requests that name a procedure or step first run findProcedure or
 * findStep, which return either an answer to stop with or nothing, meaning go on. Adding a
 * procedure, removing a step and resetting one run inside TransactionRetry, in a lambda that must
 * use the connection it is handed. Database failures end in mwlFailed.
 */
#include "api/MWLRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/MediaType.h"
#include "api/QueryFilter.h"
#include "core/logging/LogStream.h"
#include "db/BoundedTextColumns.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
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

// Ties each query item to the attribute it is matched against. The two name items and the step
// description also carry '+' and ' ', since QUrlQuery leaves a plus sign in a value as it is.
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

// The key is the placeholder name in the path. An empty UID is refused by findStep itself, while
// findProcedure leaves it to the lookup.
QString procedureUid(const Parameters& parameters)
{
    return parameters.value(QStringLiteral("procedure-uid"));
}

// The 500 answer of a database failure, logged where it becomes the answer.
ResponseData mwlFailed(const DbError& error)
{
    // The database's own text goes to the log only; the client gets a plain 500.
    logWarn(LogModuleTag::Http) << "Worklist request failed: " << error.text();
    return ResponseData::internalServerError();
}

// 204 when done, 500 on a failure.
ResponseData mwlDoneOrFailed(const DbStatus& done)
{
    // A status that doesn't test true counts as a failure here, so a caller that wants a missing
    // row to pass as done must turn it into success first, as removeStep does.
    return done ? ResponseData::noContent() : mwlFailed(done.error());
}

// The answer when no procedure has the path's UID (404) or the lookup failed (500).
std::optional<ResponseData> findProcedure(SqlConnection& connection, const QString& studyUid)
{
    // Failure and not found are separate outcomes with an answer each. The id itself isn't used,
    // only whether there is one.
    const DbResult<int> found = MWLDAO::findProcedureIdByStudyUid(connection, studyUid);
    if (found.isFailure())
        return mwlFailed(found.error());
    if (found.isNotFound())
        return ResponseData::notFound();
    return std::nullopt;
}

// The step id of a step path that names a step of the procedure, or the answer: 400 for an id
// that is not a positive number or an empty UID, 404 for a step of no procedure with the UID.
std::optional<ResponseData> findStep(SqlConnection& connection, const Parameters& parameters, int& stepId)
{
    bool numeric = false;
    // stepId is written even when the request is refused: toInt yields 0 for text that isn't a
    // number or doesn't fit an int, so "12a" and "3000000000" both end in 400. Callers may use the
    // id only when no answer is returned.
    stepId = parameters.value(QStringLiteral("step-id")).toInt(&numeric, 10);
    if (!numeric || stepId <= 0 || procedureUid(parameters).isEmpty())
        return ResponseData::badRequest(QString());
    const DbStatus found = MWLDAO::findStep(connection, procedureUid(parameters), stepId);
    if (found.isFailure())
        return mwlFailed(found.error());
    if (found.isNotFound())
        return ResponseData::notFound();
    return std::nullopt;
}

// 400 naming the first text of the procedure or of a step too long for its column; none when
// all fit.
std::optional<ResponseData> overlongProcedureText(const ScheduledProceduresWorklist& procedure)
{
    // The texts of the procedure stand before those of its steps, so they are named first when
    // several are too long. The UID has a width of its own; the others share the common one.
    QVector<ColumnText> texts{{QStringLiteral("patientId"), procedure.patientId, boundedTextColumnWidth},
                              {QStringLiteral("studyUid"), procedure.studyUid, BoundedTextColumns::uid},
                              {QStringLiteral("accessionNumber"), procedure.accessionNumber(), boundedTextColumnWidth},
                              {QStringLiteral("admissionId"), procedure.admissionId(), boundedTextColumnWidth}};
    // Steps are numbered from 0, so a date too long in the second step is reported as
    // "step[1].startDate".
    for (int i = 0; i < procedure.steps.size(); ++i)
        texts.append(
            {QStringLiteral("step[%1].startDate").arg(i), procedure.steps.at(i).startDate, boundedTextColumnWidth});
    return ColumnText::firstOverlong(texts);
}

}  // namespace

AttributeMap MWLRequestProcessor::worklistFilterFromQuery(const QUrlQuery& query)
{
    return QueryFilter::conditions(query, mwlFilterItems,
                                   {"start-date-after", "start-date-before", AttributeKey::SpsStartDate});
}

ResponseData MWLRequestProcessor::getProcedures(const Http::Request& request, const Parameters&)
{
    // Checked before anything else, so a refused Range costs no database work.
    const Http::ItemsRangePaging paging(request);
    if (std::optional<ResponseData> refusal = paging.refusal())
        return std::move(*refusal);
    const QUrlQuery query(request.url);
    const QueryFilter::Sort sort = QueryFilter::sortOf(query);
    ProcedureSearch::Page page;
    page.limit = int(paging.limit());
    page.offset = int(paging.offset());
    // The total is asked for along with the page because the rows cover one page only, and the
    // paged answer needs both.
    page.withTotal = true;
    SqlConnection connection;
    const DbResult<MWLDAO::Found> found
        = MWLDAO::searchProcedures(connection, worklistFilterFromQuery(query), page, sort.key, sort.ascending);
    if (!found)
        return mwlFailed(found.error());
    QJsonArray rows;
    // false leaves the steps out of the row; addProcedure passes true to the same function.
    for (const ScheduledProceduresWorklist& procedure : found->records)
        rows.append(worklistToJson(procedure, false));
    return paging.answer(rows, found->total);
}

ResponseData MWLRequestProcessor::addProcedure(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    const QString parsingFailed = QStringLiteral("Parsing json failed");
    ResponseData refusal;
    // No keys are required here, so an empty object can be read without a refusal. That is why the
    // status tells whether reading failed, and an empty body gets a check of its own afterwards.
    const QJsonObject body = Http::parseRequestJson(request, {}, &refusal, parsingFailed);
    if (refusal.status != Http::Status::ok)
        return refusal;
    if (body.isEmpty())
        return ResponseData::badRequest(parsingFailed);
    ScheduledProceduresWorklist procedure = worklistFromJson(body);
    // Checked after the conversion, so what counts is the steps worklistFromJson made, not what
    // the body held.
    if (procedure.steps.isEmpty())
        return ResponseData::badRequest(QStringLiteral("Requested procedures cannot be added without steps"));
    // Comes before the connection is opened, so a text too long is answered by name and doesn't
    // surface as a failed insert with a 500.
    if (std::optional<ResponseData> overlong = overlongProcedureText(procedure))
        return std::move(*overlong);
    SqlConnection connection;
    // The lambda holds the procedure by reference and the answer is built from the same object, so
    // whatever the insert does to it shows in the answer.
    const DbStatus inserted = TransactionRetry::run(
        connection, [&procedure](SqlConnection& held) { return MWLDAO::insert(held, procedure); });
    if (!inserted)
        return mwlFailed(inserted.error());
    ResponseData answer = ResponseData::jsonObject(worklistToJson(procedure, true));
    answer.status = Http::Status::created;
    // Points at the new procedure by its study UID, the key the other paths take: UID 1.2.3 gives
    // "/v2/mwl/1.2.3".
    Http::Headers::add(answer.headers, Http::Headers::location, QStringLiteral("/v2/mwl/%1").arg(procedure.studyUid));
    return answer;
}

ResponseData MWLRequestProcessor::cleanup(const Http::Request&, const Parameters&)
{
    // No procedure is named, so there is no lookup and no 404: the outcome is 204 or 500.
    SqlConnection connection;
    return mwlDoneOrFailed(MWLDAO::removeCompleted(connection));
}

ResponseData MWLRequestProcessor::getStatuses(const Http::Request&, const Parameters&)
{
    // A fixed list, answered without a connection; a status added to StepStatus must be added here
    // too to be offered.
    return ResponseData::jsonArray({StepStatus::Scheduled, StepStatus::InProgress, StepStatus::Completed,
                                    StepStatus::Discontinued, StepStatus::Missed, StepStatus::Canceled});
}

ResponseData MWLRequestProcessor::getProcedure(const Http::Request&, const Parameters& parameters)
{
    const QString studyUid = procedureUid(parameters);
    SqlConnection connection;
    // The lookup comes first so that an unknown UID is answered with 404 and not with an empty
    // list of steps.
    if (std::optional<ResponseData> failure = findProcedure(connection, studyUid))
        return std::move(*failure);
    const DbResult<QVector<ScheduledProcedureStep>> steps = MWLDAO::selectSteps(connection, studyUid);
    if (!steps)
        return mwlFailed(steps.error());
    QJsonArray rows;
    for (const ScheduledProcedureStep& step : *steps)
        rows.append(scheduledStepToJson(step));
    return ResponseData::jsonArray(rows);
}

ResponseData MWLRequestProcessor::removeProcedure(const Http::Request&, const Parameters& parameters)
{
    const QString studyUid = procedureUid(parameters);
    SqlConnection connection;
    // The 404 is decided here; the removal after it answers only 204 or 500.
    if (std::optional<ResponseData> failure = findProcedure(connection, studyUid))
        return std::move(*failure);
    return mwlDoneOrFailed(MWLDAO::removeProcedureByStudyUid(connection, studyUid));
}

ResponseData MWLRequestProcessor::removeStep(const Http::Request&, const Parameters& parameters)
{
    int stepId = 0;
    SqlConnection connection;
    // Sets stepId and settles 400 and 404 before anything is locked. It runs outside the
    // transaction below, so the procedure may be gone by the time the lock is tried.
    if (std::optional<ResponseData> failure = findStep(connection, parameters, stepId))
        return std::move(*failure);
    const QString studyUid = procedureUid(parameters);
    // The count and the removal it decides are one transaction over the locked procedure, so that
    // two removals of its last two steps never leave it without any.
    const DbStatus removed = TransactionRetry::run(connection, [&](SqlConnection& held) -> DbStatus {
        // The lock must come before the count, because a count taken earlier could be out of date
        // when the removal runs.
        const DbStatus locked = MWLDAO::lockProcedureByStudyUid(held, studyUid);
        // The procedure went away after the lookup, which leaves nothing to remove, so the empty
        // status passes as success and the answer is 204.
        if (locked.isNotFound())
            return {};
        if (!locked)
            return locked;
        const DbResult<int> count = MWLDAO::countStepsByStudyUid(held, studyUid);
        // passOn turns the failed count into the DbStatus this lambda returns, so it reaches
        // mwlDoneOrFailed like the other failures.
        if (!count)
            return count.passOn<void>();
        return *count < 2 ? MWLDAO::removeProcedureByStudyUid(held, studyUid) : MWLDAO::removeStep(held, stepId);
    });
    return mwlDoneOrFailed(removed);
}

ResponseData MWLRequestProcessor::resetStep(const Http::Request&, const Parameters& parameters)
{
    int stepId = 0;
    SqlConnection connection;
    if (std::optional<ResponseData> failure = findStep(connection, parameters, stepId))
        return std::move(*failure);
    const DbStatus reset = TransactionRetry::run(
        connection, [&](SqlConnection& held) { return MWLDAO::resetStep(held, procedureUid(parameters), stepId); });
    if (!reset)
        return mwlFailed(reset.error());
    // Read again once the reset has succeeded, so the answer shows the step as it is stored.
    const DbResult<ScheduledProcedureStep> step = MWLDAO::selectStep(connection, stepId);
    if (!step)
        return mwlFailed(step.error());
    return ResponseData::jsonObject(scheduledStepToJson(*step));
}
