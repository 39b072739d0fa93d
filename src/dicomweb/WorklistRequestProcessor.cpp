#include "dicomweb/WorklistRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/UWLDAO.h"
#include "dicom/web/QueryParameterMaps.h"
#include "dicom/datasets/UpsDataset.h"
#include "dicom/web/UpsRequestDataset.h"
#include "dicom/web/UpsWorkitemWriter.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MultipartBoundary.h"
#include "dicomweb/QidoParameters.h"
#include "dimse/DimseStatus.h"
#include "dimse/UPSResourceProcessor.h"
#include "http/DocumentBody.h"
#include "http/HttpStatus.h"
#include "http/MultipartParser.h"

#include <QDateTime>

#include <climits>
#include <functional>
#include <optional>

namespace {

using Encoding = UpsWorkitemWriter::Encoding;

const QString dicomJson = QStringLiteral("application/dicom+json");
const QString dicomXml = QStringLiteral("application/dicom+xml");
const QString dicomBinary = QStringLiteral("application/dicom");
const QString octetStream = QStringLiteral("application/octet-stream");
const QString plainJson = QStringLiteral("application/json");
const QStringList answerTypes{dicomJson, dicomBinary, octetStream, dicomXml};
const QString workitemParameter = QStringLiteral("workitem");

Http::ResponseData emptyAnswer(int status)
{
    Http::ResponseData answer;
    answer.status = status;
    return answer;
}

Encoding encodingOf(const QString& mediaType)
{
    if (mediaType == dicomJson)
        return Encoding::Json;
    return mediaType == dicomXml ? Encoding::Xml : Encoding::Binary;
}

// Why a request's body can't be taken: no Content-Type, neither an encoding nor a length, or more
// than a document's length (a workitem has some kilobytes, in any encoding).
std::optional<Http::ResponseData> bodyRefusal(const Http::Request& request)
{
    if (Http::Headers::value(request.headers, Http::Headers::contentType).isEmpty())
        return Http::ResponseData::unsupportedMediaType();
    if (Http::DocumentBody::isTooLarge(request))
        return Http::ResponseData::payloadTooLarge();
    const QString encoding = Http::Headers::value(request.headers, Http::Headers::contentEncoding);
    const qulonglong length = Http::Headers::value(request.headers, Http::Headers::contentLength).toULongLong();
    if (!encoding.isEmpty() || length != 0)
        return std::nullopt;
    logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::createWorklist: "
                                << "headers incorrect. Content-Length and Content-Encoding is empty.";
    return Http::ResponseData::badRequest(QString());
}

// The body as DICOM, JSON or binary by its Content-Type, base64 decoded first when the request says
// so; nothing when it isn't DICOM.
std::optional<UpsRequestDataset> bodyDataset(const Http::Request& request, const char* reader)
{
    const Http::DocumentBody::Turn turn;
    QByteArray body = request.body;
    const QString encoding = Http::Headers::value(request.headers, Http::Headers::contentEncoding).trimmed();
    if (encoding.compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0)
        body = QByteArray::fromBase64(body);
    const QString type
        = Http::MultipartParser::mediaType(Http::Headers::value(request.headers, Http::Headers::contentType));
    const bool json = type == dicomJson || type == plainJson;
    QString error;
    std::optional<UpsRequestDataset> dataset
        = json ? UpsRequestDataset::readJson(body, error) : UpsRequestDataset::read(body, error);
    if (!dataset)
        logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::" << reader
                                    << ": reading DICOM failed. Error: " << error;
    return dataset;
}

// The value of the first query item of the name; empty when there is none.
QString namedQueryValue(const QueryParameterMaps::Items& items, const QString& name)
{
    for (const auto& item : items) {
        if (item.first == name)
            return item.second;
    }
    return QString();
}

struct Found {
    bool ok = false;
    QVector<UnifiedProceduresWorklist> workitems;
};

Found worklistSearch(const AttributeMap& filter, bool fuzzy, int limit, int offset)
{
    ProcedureSearch::Page page;
    page.limit = limit;
    page.offset = offset;
    SqlConnection connection;
    DbResult<UWLDAO::Found> searched = UWLDAO::search(connection, filter, fuzzy, page);
    Found found;
    found.ok = searched.hasValue();
    if (!found.ok) {
        logWarn(LogModuleTag::Wado) << "Workitems could not be searched: " << searched.error().text();
        return found;
    }
    found.workitems = std::move(searched->records);
    return found;
}

// What the UPS logic's refusals of an update mean over HTTP: a claimed workitem updated without
// a Transaction UID is a request that lacks one; every other refusal (another owner's Transaction
// UID among them) conflicts with the workitem as it is.
int updateStatus(quint16 refusal, bool withTransactionUid)
{
    if (refusal == DimseStatus::UpsDoesNotExist)
        return Http::Status::notFound;
    if (refusal == DimseStatus::UpsWrongTransactionUid && !withTransactionUid)
        return Http::Status::badRequest;
    return Http::Status::conflict;
}

// The refusals of a state change: a workitem that is missing is "not found"; every other refusal
// (a wrong Transaction UID, a state the change cannot start from, a final state) conflicts with
// the workitem as it is.
int stateChangeStatus(quint16 refusal)
{
    return refusal == DimseStatus::UpsDoesNotExist ? Http::Status::notFound : Http::Status::conflict;
}

int cancellationStatus(quint16 refusal)
{
    return refusal == DimseStatus::UpsDoesNotExist ? Http::Status::notFound : Http::Status::conflict;
}

// The answer to a change the UPS logic made or refused.
Http::ResponseData changeAnswer(bool done, quint16 status, int doneStatus,
                                const std::function<int(quint16)>& refusalStatus)
{
    if (status != DimseStatus::Success)
        return emptyAnswer(refusalStatus(status));
    return done ? emptyAnswer(doneStatus) : Http::ResponseData::internalServerError();
}

// The matches as DICOM JSON: one array of their data sets.
Http::ResponseData jsonArrayAnswer(const QVector<UnifiedProceduresWorklist>& workitems)
{
    QByteArrayList objects;
    objects.reserve(workitems.size());
    for (const UnifiedProceduresWorklist& workitem : workitems)
        objects << UpsWorkitemWriter::write(workitem, Encoding::Json);
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, dicomJson);
    answer.setBody('[' + objects.join(',') + ']');
    return answer;
}

}  // namespace

Http::ResponseData WorklistRequestProcessor::getWorkitem(const Http::Request& request, const Parameters& path)
{
    const std::optional<MediaType> answerType = DicomWebRequest::negotiate(request, dicomJson, answerTypes);
    if (!answerType)
        return DicomWebRequest::notAcceptable(answerTypes);
    AttributeMap filter;
    filter.insert(AttributeKey::UpsInstanceUid, path.value(workitemParameter));
    const Found found = worklistSearch(filter, true, INT_MAX, 0);
    if (!found.ok)
        return Http::ResponseData::internalServerError();
    if (found.workitems.isEmpty())
        return Http::ResponseData::notFound();
    const QString type = answerType->typeAndSubtype();
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, type);
    answer.setBody(UpsWorkitemWriter::write(found.workitems.first(), encodingOf(type)));
    return answer;
}

Http::ResponseData WorklistRequestProcessor::searchWorkitems(const Http::Request& request, const Parameters&)
{
    const std::optional<MediaType> answerType = DicomWebRequest::negotiate(request, dicomJson, answerTypes);
    if (!answerType)
        return DicomWebRequest::notAcceptable(answerTypes);
    const QueryParameterMaps::Items items = DicomWebRequest::queryItems(request);
    const QidoParameters parameters = QidoParameters::fromQuery(items);
    const int limit = int(qMin<quint32>(parameters.limit, INT_MAX));
    const int offset = int(qMin<quint32>(parameters.offset, INT_MAX));
    const Found found = worklistSearch(QueryParameterMaps::upsQueryToMap(items), parameters.fuzzymatch, limit, offset);
    if (!found.ok)
        return Http::ResponseData::internalServerError();
    if (found.workitems.isEmpty())
        return Http::ResponseData::noContent();
    const QString type = answerType->typeAndSubtype();
    if (type == dicomJson)
        return jsonArrayAnswer(found.workitems);
    const QString boundary = MultipartBoundary::make();
    QVector<Http::MultipartPart> parts;
    parts.reserve(found.workitems.size());
    for (const UnifiedProceduresWorklist& workitem : found.workitems) {
        Http::MultipartPart part;
        part.boundary = boundary;
        part.data = UpsWorkitemWriter::write(workitem, encodingOf(type));
        Http::Headers::add(part.headers, Http::Headers::contentType, type);
        Http::Headers::add(part.headers, Http::Headers::contentLength, QString::number(part.data.size()));
        parts.append(part);
    }
    Http::ResponseData answer;
    Http::Headers::add(answer.headers, Http::Headers::contentType, MultipartBoundary::contentType(type, boundary));
    answer.setMultipartBody(parts);
    return answer;
}

Http::ResponseData WorklistRequestProcessor::createWorklist(const Http::Request& request, const Parameters&)
{
    const QueryParameterMaps::Items items = DicomWebRequest::queryItems(request);
    QString uid = namedQueryValue(items, workitemParameter);
    if (uid.isEmpty())
        uid = QueryParameterMaps::upsWorkitemUid(items);
    if (std::optional<Http::ResponseData> refusal = bodyRefusal(request))
        return std::move(*refusal);
    const std::optional<UpsRequestDataset> dataset = bodyDataset(request, "ProcessDicomFile");
    if (!dataset)
        return Http::ResponseData::badRequest(QString());
    const QString state = dataset->procedureStepState();
    if (!state.isEmpty() && state != UpsState::Scheduled) {
        logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::ProcessDicomFile: a workitem is created "
                                    << UpsState::Scheduled << ", not " << state;
        return Http::ResponseData::badRequest(QStringLiteral("A workitem is created SCHEDULED"));
    }
    if (uid.isEmpty())
        uid = dataset->sopInstanceUid();
    if (uid.isEmpty()) {
        logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::ProcessDicomFile: "
                                    << "can't find UPS Instance UID in dataset";
        return Http::ResponseData::badRequest(QString());
    }
    const DbResult<int> existing = [&uid] {
        SqlConnection connection;
        return UWLDAO::findStepId(connection, uid);
    }();
    if (existing.isFailure()) {
        logWarn(LogModuleTag::Wado) << "Workitem " << uid << " could not be looked up: " << existing.error().text();
        return Http::ResponseData::internalServerError();
    }
    if (existing) {
        logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::ProcessDicomFile: UPS " << uid << " already exists";
        return emptyAnswer(Http::Status::conflict);
    }
    UnifiedProceduresWorklist workitem = UpsDataset(dataset->dataset()).newWorkitem(uid);
    if (!UPSResourceProcessor::insert(workitem))
        return Http::ResponseData::badRequest(QString());
    Http::ResponseData answer = emptyAnswer(Http::Status::created);
    const QString location = DicomWebRequest::baseUrl(request) + QStringLiteral("/workitems/") + uid;
    Http::Headers::add(answer.headers, Http::Headers::location, location);
    Http::Headers::add(answer.headers, Http::Headers::contentLocation, location);
    return answer;
}

Http::ResponseData WorklistRequestProcessor::updateWorkitem(const Http::Request& request, const Parameters& path)
{
    const QueryParameterMaps::Items items = DicomWebRequest::queryItems(request);
    QString transactionUid = namedQueryValue(items, QStringLiteral("transaction"));
    if (transactionUid.isEmpty())
        transactionUid = QueryParameterMaps::upsTransactionUid(items);
    if (std::optional<Http::ResponseData> refusal = bodyRefusal(request))
        return std::move(*refusal);
    const std::optional<UpsRequestDataset> dataset = bodyDataset(request, "ProcessDicomFile");
    if (!dataset)
        return Http::ResponseData::badRequest(QString());
    // Only the query proves ownership: a Transaction UID inside the body counts for nothing.
    UnifiedProceduresWorklist incoming
        = UpsDataset(dataset->dataset()).modifications(path.value(workitemParameter), transactionUid);
    const QDateTime now = QDateTime::currentDateTime();
    incoming.step().updateDate = now.toString(QStringLiteral("yyyyMMdd"));
    incoming.step().updateTime = now.toString(QStringLiteral("HHmmss"));
    quint16 status = DimseStatus::Success;
    const bool done = UPSResourceProcessor::update(incoming, status);
    const bool withTransactionUid = !transactionUid.isEmpty();
    return changeAnswer(done, status, Http::Status::ok,
                        [withTransactionUid](quint16 refusal) { return updateStatus(refusal, withTransactionUid); });
}

Http::ResponseData WorklistRequestProcessor::changeWorkitemState(const Http::Request& request, const Parameters& path)
{
    if (std::optional<Http::ResponseData> refusal = bodyRefusal(request))
        return std::move(*refusal);
    const char* const reader = "RetrieveMandatoryFieldsFromRawData";
    const std::optional<UpsRequestDataset> dataset = bodyDataset(request, reader);
    if (!dataset)
        return Http::ResponseData::badRequest(QString());
    const QString transactionUid = dataset->transactionUid();
    const QString state = dataset->procedureStepState();
    if (transactionUid.isEmpty() || state.isEmpty()) {
        logError(LogModuleTag::Wado) << "WorklistRequestProcessor::" << reader << ": can't find "
                                     << (transactionUid.isEmpty() ? "Transaction UID" : "Procedure Step State")
                                     << " in dataset";
        return Http::ResponseData::badRequest(QString());
    }
    if (upsAllowedPreviousStates(UpsState::fromPeer(state)).isEmpty()) {
        logError(LogModuleTag::Wado) << "WorklistRequestProcessor::" << reader << ": no change to state " << state;
        return Http::ResponseData::badRequest(QString());
    }
    quint16 status = DimseStatus::Success;
    const bool done = UPSResourceProcessor::changeState(path.value(workitemParameter), transactionUid, state, status);
    return changeAnswer(done, status, Http::Status::accepted, stateChangeStatus);
}

Http::ResponseData WorklistRequestProcessor::requestCancellation(const Http::Request& request, const Parameters& path)
{
    // A request without a body asks for the cancellation without giving a reason; so does one whose
    // body names no type, as such bodies were always taken and never read.
    UpsCancelReason reason;
    const bool typed = !Http::Headers::value(request.headers, Http::Headers::contentType).isEmpty();
    if (!request.body.isEmpty() && typed) {
        if (Http::DocumentBody::isTooLarge(request))
            return Http::ResponseData::payloadTooLarge();
        const std::optional<UpsRequestDataset> dataset = bodyDataset(request, "requestCancellation");
        if (!dataset)
            return Http::ResponseData::badRequest(QStringLiteral("The cancel request is not a DICOM data set"));
        reason = UpsDataset(dataset->dataset()).cancelReason();
    }
    quint16 status = DimseStatus::Success;
    const bool done = UPSResourceProcessor::requestCancel(path.value(workitemParameter), reason, status);
    return changeAnswer(done, status, Http::Status::accepted, cancellationStatus);
}
