#include "dimse/handlers/MppsNCreateHandler.h"

#include "core/logging/LogStream.h"
#include "db/MPPSDAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "dicom/datasets/StoredDataset.h"
#include "dicom/datasets/ElementValues.h"
#include "dicom/records/ScheduledProcedureStep.h"
#include "dimse/CommandInstanceUid.h"
#include "dimse/DimseStatus.h"
#include "dimse/UpsRequestTexts.h"
#include "dimse/ReceivedDataSet.h"
#include "dimse/handlers/MppsExchange.h"
#include "dimse/handlers/NServiceResponse.h"
#include "hl7/net/Hl7EventWriters.h"
#include "notify/EventSource.h"
#include "notify/MwlStatusChangedEvent.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"

#include <memory>

namespace {

// The worklist step the performed step names in its Scheduled Step Attributes Sequence.
struct StepReference {
    QString stepId;
    QString procedureId;
    QString studyUid;
    QString accessionNumber;
};

struct Request {
    const Dicom::AssociationContext& context;
    EventSource& events;
    DcmDataset& dataset;
    StepReference step;
    QString sopInstanceUid;
    // What a refusal names besides its status, for the response command.
    std::unique_ptr<DcmDataset> statusDetail;
};

// The term of the only state a performed step may be created in.
constexpr const char* createdPerformedState = "IN PROGRESS";

LogStream mppsNCreateLogLine(LogLevel level, const Request& request)
{
    return LogStream(level, request.context.connectionNumber, LogModuleTag::MwlService);
}

// One required attribute of the item: absent and empty are told apart.
Uint16 readRequired(const Request& request, DcmItem& item, const DcmTagKey& tag, const char* name, QString& value)
{
    DcmElement* element = nullptr;
    if (item.findAndGetElement(tag, element).bad() || !element) {
        mppsNCreateLogLine(LogLevel::Warn, request) << "N-Create: cannot get " << name << " tag";
        return DimseStatus::MissingAttribute;
    }
    OFString text;
    if (element->isEmpty() || element->getOFString(text, 0).bad() || text.empty()) {
        mppsNCreateLogLine(LogLevel::Warn, request) << "N-Create: " << name << " tag is empty";
        return DimseStatus::MissingAttributeValue;
    }
    value = QString::fromLatin1(text.c_str());
    return DimseStatus::Success;
}

// A key of the step reference is read up to a NUL inside it, and would name another step or study
// than the one sent: refused, naming the attribute. NULs that pad its end are no part of it.
Uint16 refuseKeyHoldingNul(Request& request, DcmItem& item, const DcmTagKey& tag)
{
    DcmElement* element = nullptr;
    if (item.findAndGetElement(tag, element).bad() || !element || !holdsNulInside(*element))
        return DimseStatus::Success;
    const QString refusal = UpsRequestTexts::nulRefusal(tag);
    mppsNCreateLogLine(LogLevel::Warn, request) << "N-Create: " << refusal;
    request.statusDetail = UpsRequestTexts::statusDetail(refusal);
    return DimseStatus::InvalidAttributeValue;
}

Uint16 readStepReference(Request& request)
{
    DcmItem* item = nullptr;
    if (request.dataset.findAndGetSequenceItem(DCM_ScheduledStepAttributesSequence, item, 0).bad() || !item)
        return DimseStatus::AttributeListError;
    // The accession number only names the step in the status event.
    const struct {
        DcmTagKey tag;
        const char* name;
        QString& value;
        bool key;
    } required[] = {
        {DCM_ScheduledProcedureStepID, "DCM_ScheduledProcedureStepID", request.step.stepId, true},
        {DCM_RequestedProcedureID, "DCM_RequestedProcedureID", request.step.procedureId, true},
        {DCM_StudyInstanceUID, "DCM_StudyInstanceUID", request.step.studyUid, true},
        {DCM_AccessionNumber, "DCM_AccessionNumber", request.step.accessionNumber, false},
    };
    for (const auto& attribute : required) {
        Uint16 status = readRequired(request, *item, attribute.tag, attribute.name, attribute.value);
        if (status == DimseStatus::Success && attribute.key)
            status = refuseKeyHoldingNul(request, *item, attribute.tag);
        if (status != DimseStatus::Success)
            return status;
    }
    return DimseStatus::Success;
}

// A performed step begins IN PROGRESS; COMPLETED and DISCONTINUED only ever come by N-SET.
Uint16 readCreatedState(Request& request)
{
    QString state;
    const Uint16 status = readRequired(request, request.dataset, DCM_PerformedProcedureStepStatus,
                                       "DCM_PerformedProcedureStepStatus", state);
    if (status != DimseStatus::Success)
        return status;
    if (state == QLatin1String(createdPerformedState))
        return DimseStatus::Success;
    mppsNCreateLogLine(LogLevel::Warn, request)
        << "N-Create: a performed step is created " << createdPerformedState << ", not " << state;
    request.statusDetail = std::make_unique<DcmDataset>();
    request.statusDetail->putAndInsertTagKey(DCM_AttributeIdentifierList, DCM_PerformedProcedureStepStatus);
    return DimseStatus::InvalidAttributeValue;
}

// The performed step's start as a DICOM date-time; a standard performed step gives it as its
// start date and start time, others as one date-time.
QString performedStart(DcmDataset& dataset)
{
    const QString dateTime = MppsExchange::text(dataset, DCM_PerformedProcedureStepStartDateTime);
    if (!dateTime.isEmpty())
        return dateTime;
    const QString date = MppsExchange::text(dataset, DCM_PerformedProcedureStepStartDate);
    return date.isEmpty() ? QString() : date + MppsExchange::text(dataset, DCM_PerformedProcedureStepStartTime);
}

// One run of the store: the performed step recorded and its worklist step started, or the status
// that refuses it.
DbResult<Uint16> storeOnce(SqlConnection& connection, const Request& request)
{
    const DbResult<ModalityPerformedProcedureStep> existing
        = MPPSDAO::selectBySopInstanceUid(connection, request.sopInstanceUid);
    if (existing.isFailure())
        return existing.passOn<Uint16>();
    if (existing)
        return DimseStatus::DuplicateSopInstance;
    // A text that is not a number names no row (0).
    const int stepId = request.step.stepId.toInt();
    const int procedureId = request.step.procedureId.toInt();
    ModalityPerformedProcedureStep record;
    record.requestedProcedureId = procedureId;
    record.scheduledProcedureStepId = stepId;
    record.studyUid = request.step.studyUid;
    record.sopInstanceUid = request.sopInstanceUid;
    // Kept so that the step is checked whole when an N-SET ends it.
    record.dataset = StoredDataset::encode(request.dataset, MppsExchange::keptAs);
    DbStatus written = MPPSDAO::insert(connection, record);
    if (written)
        written = MWLDAO::updateStepStatus(connection, stepId, StepStatus::InProgress);
    const QString startDateTime = performedStart(request.dataset);
    if (written && !startDateTime.isEmpty())
        written = MWLDAO::updateStepStartDateTime(connection, stepId, startDateTime);
    if (written)
        written = createHl7Event(procedureId, StepStatus::InProgress,
                                 MppsExchange::text(request.dataset, DCM_PerformedStationAETitle), connection);
    if (!written)
        return written.passOn<Uint16>();
    return DimseStatus::Success;
}

// Records the performed step and starts its worklist step, in one transaction.
Uint16 store(const Request& request)
{
    SqlConnection connection;
    const DbResult<Uint16> stored
        = TransactionRetry::run(connection, [&request](SqlConnection& held) { return storeOnce(held, request); });
    if (!stored) {
        mppsNCreateLogLine(LogLevel::Warn, request)
            << "N-Create: cannot store the performed step: " << stored.error().text();
        return DimseStatus::ProcessingFailure;
    }
    if (*stored == DimseStatus::DuplicateSopInstance) {
        mppsNCreateLogLine(LogLevel::Warn, request) << "N-Create error: duplicate sop instance";
        return DimseStatus::DuplicateSopInstance;
    }
    emit request.events.sendEvent(
        MwlStatusChangedEvent(request.step.accessionNumber, request.step.studyUid, StepStatus::InProgress));
    return DimseStatus::Success;
}

Uint16 process(Request& request)
{
    Uint16 status = readStepReference(request);
    if (status == DimseStatus::Success)
        status = readCreatedState(request);
    return status == DimseStatus::Success ? store(request) : status;
}

}  // namespace

OFCondition MppsNCreateHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                           T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_CreateRQ& create = message->msg.NCreateRQ;
    Dicom::ReceivedDataSet dataset(context.association);
    const OFCondition received
        = MppsExchange::receive(context, *message, presentationContextId, dataset, "N-Create: cannot receive data set");
    if (received.bad() || dataset.outOfResources())
        return received;

    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_CREATE_RSP;
    T_DIMSE_N_CreateRSP& created = response.msg.NCreateRSP;
    fillNCreateResponse(created, create);

    Request request{context, *m_events, *dataset, {}, QString::fromLatin1(created.AffectedSOPInstanceUID), nullptr};
    const QString uidRefusal = CommandInstanceUid::refusal(context, "N-Create", LogModuleTag::MwlService);
    if (!uidRefusal.isEmpty()) {
        request.statusDetail = UpsRequestTexts::statusDetail(uidRefusal);
        created.DimseStatus = DimseStatus::InvalidObjectInstance;
    } else {
        created.DimseStatus = MppsExchange::guardedStatus(context, "N-Create", [&request] { return process(request); });
    }
    return MppsExchange::send(context, presentationContextId, response, "N-Create: cannot send data set",
                              LogModuleTag::MwlService, nullptr, request.statusDetail.get());
}
