/*
 * Copies keyed values into a workitem and its step as plain texts, without checking or converting
 * their content.
 */
#include "dicom/datasets/UpsWorkitemFromMap.h"

UnifiedProceduresWorklist upsWorkitemFromMap(const AttributeMap& map)
{
    using namespace AttributeKey;
    const auto text = [&map](int key) { return map.value(key).toString(); };
    UnifiedProceduresWorklist workitem;
    workitem.patientId = text(WorklistPatientId);
    workitem.patientName = text(WorklistPatientName);
    workitem.patientSex = text(WorklistPatientSex);
    workitem.patientDob = text(WorklistPatientBirthDate);
    workitem.weight = text(PatientWeight);
    workitem.height = text(PatientSize);
    workitem.studyUid = text(StudyInstanceUid);
    workitem.setAccessionNumber(text(WorklistAccessionNumber));
    workitem.procDescription = text(RequestedProcedureDescription);

    UnifiedProcedureStep step;
    step.readinessState = text(InputReadinessState);
    step.instanceUid = text(UpsInstanceUid);
    step.transactionUid = text(TransactionUid);
    // The state keeps the map's spelling, and upsWorkitemToDataset() compares it with the UpsState
    // constants to decide on the performed procedure and the cancellation.
    step.status = text(ProcedureStepState);
    step.priority = text(ScheduledProcedureStepPriority);
    step.stepDescription = text(ProcedureStepLabel);
    step.performerName = text(HumanPerformerName);
    step.performerOrganization = text(HumanPerformerOrganization);
    // Dates and times are not parsed here; upsDateTime() later gives an empty text for a date such
    // as "20240230", and midnight for an invalid time.
    step.startDate = text(UpsStartDate);
    step.startTime = text(UpsStartTime);
    step.updateDate = text(UpsModificationDate);
    step.updateTime = text(UpsModificationTime);
    workitem.setStep(step);
    return workitem;
}
