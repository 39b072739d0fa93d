#include "dicom/datasets/UpsWorkitemDataset.h"

#include "dicom/datasets/ResponseDatasetParts.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDate>
#include <QTime>

namespace {

using namespace ResponseDatasetParts;

const QString dateFormat = QStringLiteral("yyyyMMdd");
const QString upsWorkitemDatasetTimeFormat = QStringLiteral("HHmmss");

void putStepCode(DcmItem& parent, const DcmTagKey& sequence, const UnifiedProcedureStep& step)
{
    putCode(parent, sequence,
            {step.upcsCodeMeaning, step.upcsCodeValue, step.upcsCodingSchemeDesignator, step.upcsCodingSchemeVersion});
}

void putPerformer(DcmItem& parent, const DcmTagKey& sequence, const UnifiedProcedureStep& step)
{
    if (DcmItem* performer = newItem(parent, sequence)) {
        putTexts(*performer,
                 {{DCM_HumanPerformerName, step.performerName},
                  {DCM_HumanPerformerOrganization, step.performerOrganization}});
    }
}

void putReferencedRequest(DcmDataset& dataset, const UnifiedProceduresWorklist& workitem)
{
    DcmItem* request = newItem(dataset, DCM_ReferencedRequestSequence);
    if (!request)
        return;
    // A workitem stored before its Requested Procedure ID was kept keeps answering its row number.
    const QString& given = workitem.step().requestedProcedureId;
    const QString procedureId = given.isNull() ? QString::number(workitem.id) : given;
    putTexts(*request,
             {{DCM_RequestedProcedureID, procedureId},
              {DCM_AccessionNumber, workitem.accessionNumber()},
              {DCM_RequestedProcedureDescription, workitem.procDescription},
              {DCM_StudyInstanceUID, workitem.studyUid}});
    putCode(*request, DCM_RequestedProcedureCodeSequence,
            {workitem.rpcsCodeMeaning, workitem.rpcsCodeValue, workitem.rpcsCodingSchemeDesignator,
             workitem.rpcsCodingSchemeVersion});
}

void putCancellation(DcmDataset& dataset, const UnifiedProcedureStep& step)
{
    DcmItem* progress = newItem(dataset, DCM_ProcedureStepProgressInformationSequence);
    if (!progress)
        return;
    const QString canceled = upsDateTime(step.finishDate, step.finishTime);
    putTexts(*progress, {{DCM_ProcedureStepCancellationDateTime, canceled}});
    if (!step.drcsCodeValue.isEmpty()) {
        putCode(
            *progress, DCM_ProcedureStepDiscontinuationReasonCodeSequence,
            {step.drcsCodeMeaning, step.drcsCodeValue, step.drcsCodingSchemeDesignator, step.drcsCodingSchemeVersion});
    }
}

// What the performer reported of the procedure, once it reported anything or completed it.
void putPerformedProcedure(DcmDataset& dataset, const UnifiedProcedureStep& step)
{
    const bool completed = step.status == UpsState::Completed;
    if (!completed && step.performedStartDate.isEmpty())
        return;
    DcmItem* performed = newItem(dataset, DCM_UnifiedProcedureStepPerformedProcedureSequence);
    if (!performed)
        return;
    putStepCode(*performed, DCM_PerformedWorkitemCodeSequence, step);
    putPerformer(*performed, DCM_ActualHumanPerformersSequence, step);
    newItem(*performed, DCM_OutputInformationSequence);
    const QString started = upsDateTime(step.performedStartDate, step.performedStartTime);
    const QString ended = completed ? upsDateTime(step.finishDate, step.finishTime) : QString();
    putTexts(*performed,
             {{DCM_PerformedProcedureStepStartDateTime, started}, {DCM_PerformedProcedureStepEndDateTime, ended}});
}

}  // namespace

QString upsDateTime(const QString& date, const QString& time)
{
    const QDate day = QDate::fromString(date, dateFormat);
    if (!day.isValid())
        return QString();
    const QTime moment = QTime::fromString(time, upsWorkitemDatasetTimeFormat);
    return day.toString(dateFormat) + (moment.isValid() ? moment : QTime(0, 0)).toString(upsWorkitemDatasetTimeFormat);
}

std::unique_ptr<DcmDataset> upsWorkitemToDataset(const UnifiedProceduresWorklist& workitem)
{
    auto dataset = std::make_unique<DcmDataset>();
    const UnifiedProcedureStep& step = workitem.step();
    const QString sopClass = QString::fromLatin1(UID_UnifiedProcedureStepPushSOPClass);
    const QString stepId = QString::number(step.id);
    const QString start = upsDateTime(step.startDate, step.startTime);
    const QString modified = upsDateTime(step.updateDate, step.updateTime);
    putTexts(*dataset,
             {{DCM_SpecificCharacterSet, utf8},
              {DCM_SOPClassUID, sopClass},
              {DCM_SOPInstanceUID, step.instanceUid},
              {DCM_AdmissionID, workitem.admissionId()},
              {DCM_PatientBirthDate, workitem.patientDob},
              {DCM_PatientID, workitem.patientId},
              {DCM_PatientName, workitem.patientName},
              {DCM_PatientSex, workitem.patientSex},
              {DCM_PatientWeight, workitem.weight},
              {DCM_PatientSize, workitem.height}});
    dataset->putAndInsertUint16(DCM_PregnancyStatus, static_cast<Uint16>(workitem.pregnancyStatus));
    putTexts(*dataset,
             {{DCM_ProcedureStepState, step.status},
              {DCM_InputReadinessState, step.readinessState},
              {DCM_ProcedureStepLabel, step.stepDescription},
              {DCM_ScheduledProcedureStepPriority, step.priority},
              {DCM_ScheduledProcedureStepID, stepId},
              {DCM_WorklistLabel, step.worklistLabel},
              {DCM_ScheduledProcedureStepStartDateTime, start},
              {DCM_ScheduledProcedureStepModificationDateTime, modified}});
    putReferencedRequest(*dataset, workitem);
    putPerformer(*dataset, DCM_ScheduledHumanPerformersSequence, step);
    putStepCode(*dataset, DCM_ScheduledWorkitemCodeSequence, step);
    putPerformedProcedure(*dataset, step);
    if (step.status == UpsState::Canceled)
        putCancellation(*dataset, step);
    return dataset;
}

std::unique_ptr<DcmDataset> upsWorkitemToPeerDataset(const UnifiedProceduresWorklist& workitem)
{
    std::unique_ptr<DcmDataset> dataset = upsWorkitemToDataset(workitem);
    dataset->putAndInsertString(DCM_ProcedureStepState,
                                UpsState::toDicom(workitem.step().status).toLatin1().constData());
    return dataset;
}
