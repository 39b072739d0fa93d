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
#include "dimse/MessageGuard.h"
#include "dimse/UPSResourceProcessor.h"
#include "dimse/UpsRequestTexts.h"
#include "http/DocumentBody.h"
#include "http/HttpStatus.h"
#include "http/MultipartParser.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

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
const QString multipartRelated = QStringLiteral("multipart/related");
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

// Why a request's body can't be taken: no Content-Type, more than a document's length (a workitem
// has some kilobytes, in any encoding), or no body at all. A chunked body counts by what arrived.
std::optional<Http::ResponseData> bodyRefusal(const Http::Request& request, const char* reader)
{
    if (Http::Headers::value(request.headers, Http::Headers::contentType).isEmpty())
        return Http::ResponseData::unsupportedMediaType();
    if (Http::DocumentBody::isTooLarge(request))
        return Http::ResponseData::payloadTooLarge();
    if (!request.body.isEmpty())
        return std::nullopt;
    logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::" << reader << ": the request has no body";
    return Http::ResponseData::badRequest(QStringLiteral("The request has no body"));
}

// A body, or a part of one, to read as DICOM.
struct DicomBody {
    QByteArray bytes;
    QString mediaType;  // without parameters, lower case
    QString encoding;  // the Content-Encoding
};

DicomBody dicomBodyOf(const Http::Headers& headers, const QByteArray& bytes)
{
    return {bytes, Http::MultipartParser::mediaType(Http::MultipartParser::contentType(headers)),
            Http::Headers::value(headers, Http::Headers::contentEncoding).trimmed()};
}

bool isJson(const QString& mediaType)
{
    return mediaType == dicomJson || mediaType == plainJson;
}

// The body as DICOM, JSON or binary by its media type, base64 decoded first when its encoding says
// so; nothing, with the reader's reason in `error`, when it isn't DICOM.
std::optional<UpsRequestDataset> readDataset(const DicomBody& body, const char* reader, QString& error)
{
    const Http::DocumentBody::Turn turn;
    QByteArray bytes = body.bytes;
    if (body.encoding.compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0)
        bytes = QByteArray::fromBase64(bytes);
    std::optional<UpsRequestDataset> dataset = isJson(body.mediaType)
        ? UpsRequestDataset::readJson(bytes, error)
        : UpsRequestDataset::read(bytes, Dicom::MessageGuard::parsedDataSetLimit(), error);
    if (!dataset)
        logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::" << reader
                                    << ": reading DICOM failed. Error: " << error;
    return dataset;
}

// A request's body read as DICOM, or the answer that refuses it.
struct TakenBody {
    std::optional<UpsRequestDataset> dataset;
    Http::ResponseData refusal;  // the answer when there is no data set
};

TakenBody takeBody(const Http::Request& request, const char* reader)
{
    TakenBody taken;
    if (std::optional<Http::ResponseData> refusal = bodyRefusal(request, reader)) {
        taken.refusal = std::move(*refusal);
        return taken;
    }
    QString error;
    taken.dataset = readDataset(dicomBodyOf(request.headers, request.body), reader, error);
    if (!taken.dataset)
        taken.refusal
            = Http::ResponseData::badRequest(QStringLiteral("The body is not a DICOM data set: %1").arg(error));
    return taken;
}

// A 400 naming the attribute whose text can't be kept as sent; none when all can.
std::optional<Http::ResponseData> textRefusal(const QString& refusal, const char* reader)
{
    if (refusal.isEmpty())
        return std::nullopt;
    logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::" << reader << ": " << refusal;
    return Http::ResponseData::badRequest(refusal);
}

// What a cancel request's body gives: the reason, or the answer that refuses the body.
struct CancelReason {
    UpsCancelReason reason;
    std::optional<Http::ResponseData> refusal;
};

// How a cancel request's body is read, by its media type: one that says it is DICOM JSON or
// binary DICOM is read and refused when broken; one that may hold either (plain JSON, bytes, the
// first part of a multipart/related body) gives its reason when it reads; any other (a form, text,
// DICOM XML) is taken unread, as bodies of cancel requests always were.
enum class CancelBodyReading { Unread, Tolerant, Strict };

CancelBodyReading cancelBodyReading(const QString& mediaType)
{
    if (mediaType == dicomJson || mediaType == dicomBinary)
        return CancelBodyReading::Strict;
    if (mediaType == plainJson || mediaType == octetStream || mediaType == multipartRelated)
        return CancelBodyReading::Tolerant;
    return CancelBodyReading::Unread;
}

// The body itself, or the first part of a multipart/related body as a body of the part's type (or
// of the type its parameter names); nothing for a multipart body without parts.
std::optional<DicomBody> cancelBodyOf(const Http::Request& request)
{
    const QString contentType = Http::MultipartParser::contentType(request.headers);
    if (Http::MultipartParser::mediaType(contentType) != multipartRelated)
        return dicomBodyOf(request.headers, request.body);
    const QVector<Http::MultipartPart> parts = Http::parseMultipartRelated(request);
    if (parts.isEmpty())
        return std::nullopt;
    DicomBody part = dicomBodyOf(parts.first().headers, parts.first().content());
    if (part.mediaType.isEmpty())
        part.mediaType = Http::MultipartParser::parameter(contentType, QStringLiteral("type")).toLower();
    return part;
}

// An array without data sets, which DICOM JSON allows and which gives no reason.
bool isEmptyJsonArray(const DicomBody& body)
{
    if (!isJson(body.mediaType))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(body.bytes);
    return document.isArray() && document.array().isEmpty();
}

CancelReason cancelReason(const Http::Request& request)
{
    const char* const reader = "requestCancellation";
    CancelReason read;
    const CancelBodyReading reading
        = cancelBodyReading(Http::MultipartParser::mediaType(Http::MultipartParser::contentType(request.headers)));
    if (request.body.isEmpty() || reading == CancelBodyReading::Unread)
        return read;
    const bool strict = reading == CancelBodyReading::Strict;
    if (Http::DocumentBody::isTooLarge(request)) {
        if (strict)
            read.refusal = Http::ResponseData::payloadTooLarge();
        return read;
    }
    const std::optional<DicomBody> body = cancelBodyOf(request);
    if (!body || cancelBodyReading(body->mediaType) == CancelBodyReading::Unread || isEmptyJsonArray(*body))
        return read;
    QString error;
    const std::optional<UpsRequestDataset> dataset = readDataset(*body, reader, error);
    if (!dataset) {
        if (strict)
            read.refusal = Http::ResponseData::badRequest(
                QStringLiteral("The cancel request is not a DICOM data set: %1").arg(error));
        return read;
    }
    read.reason = UpsDataset(dataset->dataset()).cancelReason();
    read.refusal = textRefusal(UpsRequestTexts::refusal(dataset->dataset(), read.reason), reader);
    return read;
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

// What a refusal of the UPS logic tells the client.
QString refusalText(quint16 refusal)
{
    switch (refusal) {
    case DimseStatus::UpsDoesNotExist:
        return QStringLiteral("No workitem has this UID");
    case DimseStatus::UpsWrongTransactionUid:
        return QStringLiteral("The workitem is claimed under another Transaction UID than the request's");
    case DimseStatus::UpsMayNoLongerBeUpdated:
        return QStringLiteral("The workitem is COMPLETED or CANCELED");
    case DimseStatus::UpsAlreadyInProgress:
        return QStringLiteral("The workitem is already IN PROGRESS");
    case DimseStatus::UpsFinalStateRequirementsNotMet:
        return QStringLiteral("The workitem's performed procedure was not reported");
    case DimseStatus::UpsNotYetInProgress:
        return QStringLiteral("The workitem is not IN PROGRESS");
    case DimseStatus::UpsAlreadyCompleted:
    case DimseStatus::UpsCancelAlreadyCompleted:
        return QStringLiteral("The workitem is already COMPLETED");
    case DimseStatus::UpsAlreadyCanceled:
        return QStringLiteral("The workitem is already CANCELED");
    default:
        return QStringLiteral("The workitem refuses the change");
    }
}

// The answer to a change the UPS logic made or refused.
Http::ResponseData changeAnswer(bool done, quint16 status, int doneStatus,
                                const std::function<int(quint16)>& refusalStatus)
{
    if (status != DimseStatus::Success) {
        Http::ResponseData answer = Http::ResponseData::text(refusalText(status));
        answer.status = refusalStatus(status);
        return answer;
    }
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
    const char* const reader = "ProcessDicomFile";
    const QueryParameterMaps::Items items = DicomWebRequest::queryItems(request);
    QString uid = namedQueryValue(items, workitemParameter);
    if (uid.isEmpty())
        uid = QueryParameterMaps::upsWorkitemUid(items);
    TakenBody body = takeBody(request, reader);
    if (!body.dataset)
        return std::move(body.refusal);
    const QString state = body.dataset->procedureStepState();
    if (!state.isEmpty() && state != UpsState::Scheduled) {
        logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::ProcessDicomFile: a workitem is created "
                                    << UpsState::Scheduled << ", not " << state;
        return Http::ResponseData::badRequest(QStringLiteral("A workitem is created SCHEDULED"));
    }
    if (uid.isEmpty())
        uid = body.dataset->sopInstanceUid();
    if (uid.isEmpty()) {
        logWarn(LogModuleTag::Wado) << "WorklistRequestProcessor::ProcessDicomFile: "
                                    << "can't find UPS Instance UID in dataset";
        return Http::ResponseData::badRequest(
            QStringLiteral("Neither the query nor the body names the workitem's UID"));
    }
    DcmDataset& dataset = body.dataset->dataset();
    UnifiedProceduresWorklist workitem = UpsDataset(dataset).newWorkitem(uid);
    if (std::optional<Http::ResponseData> refusal = textRefusal(UpsRequestTexts::refusal(dataset, workitem), reader))
        return std::move(*refusal);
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
        return Http::ResponseData::conflict(QStringLiteral("A workitem has this UID already"));
    }
    if (!UPSResourceProcessor::insert(workitem))
        return Http::ResponseData::badRequest(QStringLiteral("The workitem could not be stored"));
    Http::ResponseData answer = emptyAnswer(Http::Status::created);
    const QString location = DicomWebRequest::baseUrl(request) + QStringLiteral("/workitems/") + uid;
    Http::Headers::add(answer.headers, Http::Headers::location, location);
    Http::Headers::add(answer.headers, Http::Headers::contentLocation, location);
    return answer;
}

Http::ResponseData WorklistRequestProcessor::updateWorkitem(const Http::Request& request, const Parameters& path)
{
    const char* const reader = "ProcessDicomFile";
    const QueryParameterMaps::Items items = DicomWebRequest::queryItems(request);
    QString transactionUid = namedQueryValue(items, QStringLiteral("transaction"));
    if (transactionUid.isEmpty())
        transactionUid = QueryParameterMaps::upsTransactionUid(items);
    TakenBody body = takeBody(request, reader);
    if (!body.dataset)
        return std::move(body.refusal);
    // Only the query proves ownership: a Transaction UID inside the body counts for nothing.
    DcmDataset& dataset = body.dataset->dataset();
    UnifiedProceduresWorklist incoming
        = UpsDataset(dataset).modifications(path.value(workitemParameter), transactionUid);
    if (std::optional<Http::ResponseData> refusal = textRefusal(UpsRequestTexts::refusal(dataset, incoming), reader))
        return std::move(*refusal);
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
    const char* const reader = "RetrieveMandatoryFieldsFromRawData";
    TakenBody body = takeBody(request, reader);
    if (!body.dataset)
        return std::move(body.refusal);
    if (std::optional<Http::ResponseData> refusal
        = textRefusal(UpsRequestTexts::transactionUidRefusal(body.dataset->dataset()), reader))
        return std::move(*refusal);
    const QString transactionUid = body.dataset->transactionUid();
    const QString state = body.dataset->procedureStepState();
    if (transactionUid.isEmpty() || state.isEmpty()) {
        const char* const missing = transactionUid.isEmpty() ? "Transaction UID" : "Procedure Step State";
        logError(LogModuleTag::Wado) << "WorklistRequestProcessor::" << reader << ": can't find " << missing
                                     << " in dataset";
        return Http::ResponseData::badRequest(QStringLiteral("The body names no %1").arg(QLatin1String(missing)));
    }
    if (upsAllowedPreviousStates(UpsState::fromPeer(state)).isEmpty()) {
        logError(LogModuleTag::Wado) << "WorklistRequestProcessor::" << reader << ": no change to state " << state;
        return Http::ResponseData::badRequest(QStringLiteral("No change leads to the state %1").arg(state));
    }
    quint16 status = DimseStatus::Success;
    const bool done = UPSResourceProcessor::changeState(path.value(workitemParameter), transactionUid, state, status);
    return changeAnswer(done, status, Http::Status::accepted, stateChangeStatus);
}

Http::ResponseData WorklistRequestProcessor::requestCancellation(const Http::Request& request, const Parameters& path)
{
    CancelReason reason = cancelReason(request);
    if (reason.refusal)
        return std::move(*reason.refusal);
    quint16 status = DimseStatus::Success;
    const bool done = UPSResourceProcessor::requestCancel(path.value(workitemParameter), reason.reason, status);
    return changeAnswer(done, status, Http::Status::accepted, cancellationStatus);
}
