/*
 * Builds the DICOM dataset of a workitem from its stored fields. upsWorkitemToDataset writes the
 * top-level attributes, then lets one helper per sequence add its item, with further items for a
 * canceled or completed step. The helpers skip their content when newItem gives them no item, so a
 * failure there leaves a thinner dataset and is not reported. upsWorkitemToPeerDataset starts from
 * the same result and changes just the form of the state.
 */
#include "dicom/UpsWorkitemDataset.h"

#include "dicom/ResponseDatasetParts.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDate>
#include <QTime>

namespace {

using namespace ResponseDatasetParts;

// The date and time formats serve both to parse the stored texts and to write them, so a text in
// another form, such as "2024-03-05", counts as invalid.
const QString dateFormat = QStringLiteral("yyyyMMdd");
const QString upsWorkitemDatasetTimeFormat = QStringLiteral("HHmmss");

// The step holds a single code, and this writes it under whichever sequence the caller names:
// scheduled workitem, performed workitem or discontinuation reason. The braces are positional, in
// the order meaning, value, designator, version.
void putStepCode(DcmItem& parent, const DcmTagKey& sequence, const UnifiedProcedureStep& step)
{
    putCode(parent, sequence,
            {step.upcsCodeMeaning, step.upcsCodeValue, step.upcsCodingSchemeDesignator, step.upcsCodingSchemeVersion});
}

// Scheduled and actual performers come from the same two fields of the step; the sequence tag
// alone tells them apart.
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
    // The requested procedure ID is the workitem's own numeric id, whereas the scheduled step ID
    // written at the top level is the id of its step.
    const QString procedureId = QString::number(workitem.id);
    putTexts(*request,
             {{DCM_RequestedProcedureID, procedureId},
              {DCM_AccessionNumber, workitem.accessionNumber()},
              {DCM_RequestedProcedureDescription, workitem.procDescription},
              {DCM_StudyInstanceUID, workitem.studyUid}});
    putCode(*request, DCM_RequestedProcedureCodeSequence,
            {workitem.rpcsCodeMeaning, workitem.rpcsCodeValue, workitem.rpcsCodingSchemeDesignator,
             workitem.rpcsCodingSchemeVersion});
}

void putScheduledMoments(DcmDataset& dataset, const UnifiedProcedureStep& step)
{
    if (DcmItem* performed = newItem(dataset, DCM_UnifiedProcedureStepPerformedProcedureSequence)) {
        // The scheduled start goes into the performed procedure item, not to the top level. An
        // unusable date makes its text empty.
        const QString start = upsDateTime(step.startDate, step.startTime);
        const QString modified = upsDateTime(step.updateDate, step.updateTime);
        putTexts(*performed,
                 {{DCM_ScheduledProcedureStepStartDateTime, start},
                  {DCM_ScheduledProcedureStepModificationDateTime, modified}});
    }
}

void putCancellation(DcmDataset& dataset, const UnifiedProcedureStep& step)
{
    DcmItem* progress = newItem(dataset, DCM_ProcedureStepProgressInformationSequence);
    if (!progress)
        return;
    // The finish date and time of a canceled step are its moment of cancellation; putCompletion
    // writes the same two fields as the end of the performed step.
    const QString canceled = upsDateTime(step.finishDate, step.finishTime);
    putTexts(*progress, {{DCM_ProcedureStepCancellationDateTime, canceled}});
    putStepCode(*progress, DCM_ProcedureStepDiscontinuationReasonCodeSequence, step);
}

void putCompletion(DcmDataset& dataset, const UnifiedProcedureStep& step)
{
    DcmItem* performed = newItem(dataset, DCM_UnifiedProcedureStepPerformedProcedureSequence);
    if (!performed)
        return;
    putStepCode(*performed, DCM_PerformedWorkitemCodeSequence, step);
    putPerformer(*performed, DCM_ActualHumanPerformersSequence, step);
    // Called for its effect on the performed item alone: the returned item gets no attributes,
    // since no outputs are listed here.
    newItem(*performed, DCM_OutputInformationSequence);
    const QString ended = upsDateTime(step.finishDate, step.finishTime);
    putTexts(*performed, {{DCM_PerformedProcedureStepEndDateTime, ended}});
}

}  // namespace

QString upsDateTime(const QString& date, const QString& time)
{
    // The date decides: "20240305" with "143000" gives "20240305143000", with an empty or
    // malformed time "20240305000000", and an invalid date gives an empty text whatever the time
    // is.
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
    // DCMTK keeps a dataset's elements sorted by tag, so the order of these calls does not set the
    // order in which they are encoded.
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
    // Pregnancy Status is a binary 16-bit number in DICOM, so it cannot go through the list of
    // texts. It is written for every workitem.
    dataset->putAndInsertUint16(DCM_PregnancyStatus, static_cast<Uint16>(workitem.pregnancyStatus));
    putTexts(*dataset,
             {{DCM_ProcedureStepState, step.status},
              {DCM_InputReadinessState, step.readinessState},
              {DCM_ProcedureStepLabel, step.stepDescription},
              {DCM_ScheduledProcedureStepPriority, step.priority},
              {DCM_ScheduledProcedureStepID, stepId}});
    putReferencedRequest(*dataset, workitem);
    putPerformer(*dataset, DCM_ScheduledHumanPerformersSequence, step);
    putScheduledMoments(*dataset, step);
    putStepCode(*dataset, DCM_ScheduledWorkitemCodeSequence, step);
    // Compared in the stored form of the state, which is also the form written above; the
    // conversion for peers therefore has to wait until this function is done.
    if (step.status == UpsState::Canceled)
        putCancellation(*dataset, step);
    if (step.status == UpsState::Completed)
        putCompletion(*dataset, step);
    return dataset;
}

std::unique_ptr<DcmDataset> upsWorkitemToPeerDataset(const UnifiedProceduresWorklist& workitem)
{
    std::unique_ptr<DcmDataset> dataset = upsWorkitemToDataset(workitem);
    // Replaces the state already in the dataset, as putAndInsertString does by default. The
    // temporary Latin-1 bytes live until the call ends, and the element keeps its own copy.
    dataset->putAndInsertString(DCM_ProcedureStepState,
                                UpsState::toDicom(workitem.step().status).toLatin1().constData());
    return dataset;
}
