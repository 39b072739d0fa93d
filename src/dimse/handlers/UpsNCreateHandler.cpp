#include "dimse/handlers/UpsNCreateHandler.h"

#include "core/logging/LogStream.h"
#include "dimse/DimseStatus.h"
#include "dimse/UPSResourceProcessor.h"
#include "dimse/handlers/MppsExchange.h"
#include "dimse/handlers/NServiceResponse.h"
#include "dimse/handlers/UpsDataset.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace {

struct Required {
    DcmTagKey tag;
    const char* name;
};

// The attributes a new workitem must name, in the order they are checked.
const Required required[] = {
    {DCM_ScheduledProcedureStepPriority, "Step Priority"},
    {DCM_InputReadinessState, "Input Readiness State"},
    {DCM_ProcedureStepLabel, "Procedure Step Label"},
    {DCM_WorklistLabel, "Worklist Label"},
    {DCM_ScheduledProcedureStepStartDateTime, "Start DateTime"},
    {DCM_RequestedProcedureID, "Requested Procedure ID"},
    {DCM_TransactionUID, "Transaction UID"},
    {DCM_RequestedProcedureDescription, "Requested Procedure Description"},
    {DCM_PatientID, "Patient ID"},
    {DCM_PatientName, "Patient Name"},
    {DCM_PatientBirthDate, "Patient Birthday"},
    {DCM_PatientSex, "Patient Sex"},
    {DCM_AdmissionID, "Admission ID"},
    {DCM_StudyInstanceUID, "Study Instance UID"},
    {DCM_AccessionNumber, "Accession Number"},
    {DCM_ProcedureStepState, "Procedure Step State"},
};

struct UpsNCreateOutcome {
    Uint16 status = DimseStatus::Success;
    // A missing required attribute ends the association after the response.
    bool endAssociation = false;
};

LogStream upsNCreateErrorLine(const Dicom::AssociationContext& context)
{
    return LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::UwlService);
}

// The refusal of a request that names the required attributes wrongly, or success.
UpsNCreateOutcome check(const Dicom::AssociationContext& context, const UpsDataset& attributes)
{
    for (const Required& attribute : required) {
        if (!attributes.has(attribute.tag)) {
            upsNCreateErrorLine(context) << "N-Create: cannot acquire " << attribute.name << ". Error: Tag Not Found";
            return {DimseStatus::MissingAttribute, true};
        }
    }
    if (!attributes.text(DCM_TransactionUID).isEmpty()) {
        upsNCreateErrorLine(context) << "N-Create: Transaction UID must be empty";
        return {DimseStatus::ProcessingFailure};
    }
    const QString state = attributes.text(DCM_ProcedureStepState);
    if (state != UpsState::Scheduled) {
        upsNCreateErrorLine(context) << "N-Create: when UPS creating, the state must be SCHEDULED. Actual state: " << state;
        return {DimseStatus::UpsNotScheduled};
    }
    QString name;
    QString organization;
    if (!attributes.readPerformer(name, organization)) {
        upsNCreateErrorLine(context) << "N-Create: cannot acquire Scheduled Human Performers Sequence";
        return {DimseStatus::MissingAttribute};
    }
    return {};
}

UnifiedProceduresWorklist workitemOf(const UpsDataset& attributes, const QString& instanceUid)
{
    UnifiedProceduresWorklist workitem;
    workitem.patientRowId = -1;
    workitem.procDescription = attributes.text(DCM_RequestedProcedureDescription);
    workitem.patientId = attributes.text(DCM_PatientID);
    workitem.patientName = attributes.text(DCM_PatientName);
    workitem.patientDob = attributes.text(DCM_PatientBirthDate);
    workitem.patientSex = attributes.text(DCM_PatientSex);
    workitem.setAdmissionId(attributes.text(DCM_AdmissionID));
    workitem.studyUid = attributes.text(DCM_StudyInstanceUID);
    workitem.setAccessionNumber(attributes.text(DCM_AccessionNumber));
    attributes.readStepAttributes(workitem);
    workitem.step().instanceUid = instanceUid;
    return workitem;
}

UpsNCreateOutcome create(const Dicom::AssociationContext& context, DcmDataset& dataset, const QString& instanceUid)
{
    const UpsDataset attributes(dataset);
    const UpsNCreateOutcome checked = check(context, attributes);
    if (checked.status != DimseStatus::Success)
        return checked;
    UnifiedProceduresWorklist workitem = workitemOf(attributes, instanceUid);
    if (UPSResourceProcessor::insert(workitem))
        return {};
    upsNCreateErrorLine(context) << "N-Create: cannot create UWL";
    return {DimseStatus::ProcessingFailure};
}

}  // namespace

OFCondition UpsNCreateHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                          T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_CreateRQ& request = message->msg.NCreateRQ;
    std::unique_ptr<DcmDataset> dataset;
    const OFCondition received = MppsExchange::receive(context, presentationContextId, request.DataSetType, dataset,
                                                       "N-Create: cannot receive dataset", LogModuleTag::UwlService);
    if (received.bad())
        return received;

    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_CREATE_RSP;
    T_DIMSE_N_CreateRSP& created = response.msg.NCreateRSP;
    // The peer learns the workitem's UID from the response, also when the server chose it.
    char instanceUid[sizeof(request.AffectedSOPInstanceUID)] = {};
    if ((request.opts & O_NCREATE_AFFECTEDSOPINSTANCEUID) && request.AffectedSOPInstanceUID[0] != '\0')
        OFStandard::strlcpy(instanceUid, request.AffectedSOPInstanceUID, sizeof(instanceUid));
    else
        dcmGenerateUniqueIdentifier(instanceUid, SITE_INSTANCE_UID_ROOT);
    fillNServiceResponse(created, request.MessageID, request.AffectedSOPClassUID, instanceUid);
    created.opts = O_NCREATE_AFFECTEDSOPCLASSUID | O_NCREATE_AFFECTEDSOPINSTANCEUID;

    UpsNCreateOutcome outcome;
    if (!UpsDataset::servesSopClass(context, "N-Create", request.AffectedSOPClassUID)) {
        outcome.status = DimseStatus::UnrecognizedOperation;
    } else {
        outcome.status = MppsExchange::guardedStatus(
            context, "N-Create",
            [&] {
                const UpsNCreateOutcome made = create(context, *dataset, QString::fromLatin1(instanceUid));
                outcome.endAssociation = made.endAssociation;
                return made.status;
            },
            LogModuleTag::UwlService);
    }
    created.DimseStatus = outcome.status;
    const OFCondition sent = MppsExchange::send(context, presentationContextId, response,
                                                "N-Create: cannot send error response", LogModuleTag::UwlService);
    // The failed read of a required attribute ends the association once the peer has its answer.
    if (sent.good() && outcome.endAssociation)
        return EC_TagNotFound;
    return sent;
}
