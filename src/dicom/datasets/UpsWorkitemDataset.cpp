#include "dicom/datasets/UpsWorkitemDataset.h"

#include "dicom/datasets/DatasetTextToUtf8.h"
#include "dicom/datasets/ResponseDatasetParts.h"
#include "dicom/datasets/StoredDataset.h"
#include "dicom/datasets/UpsStoredDataset.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDate>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

using namespace ResponseDatasetParts;

const QString dateFormat = QStringLiteral("yyyyMMdd");
const QString upsWorkitemDatasetTimeFormat = QStringLiteral("HHmmss");

// Only the values that were given: a workitem answers nothing its peers never sent, not even an
// empty member of a code item.
void putGivenCode(DcmItem& parent, const DcmTagKey& sequence, const Code& code)
{
    if (!code.value.isEmpty() || !code.meaning.isEmpty())
        putCode(parent, sequence, code, CodeMembers::Given);
}

void putPerformer(DcmItem& parent, const DcmTagKey& sequence, const UnifiedProcedureStep& step)
{
    if (step.performerName.isEmpty() && step.performerOrganization.isEmpty())
        return;
    if (DcmItem* performer = newItem(parent, sequence)) {
        putGivenTexts(*performer,
                      {{DCM_HumanPerformerName, step.performerName},
                       {DCM_HumanPerformerOrganization, step.performerOrganization}});
    }
}

void putReferencedRequest(DcmDataset& dataset, const UnifiedProceduresWorklist& workitem)
{
    // A workitem stored before its Requested Procedure ID was kept keeps answering its row number.
    const QString& given = workitem.step().requestedProcedureId;
    const QString procedureId = given.isNull() ? QString::number(workitem.id) : given;
    const bool any = !procedureId.isEmpty() || !workitem.accessionNumber().isEmpty()
        || !workitem.procDescription.isEmpty() || !workitem.studyUid.isEmpty() || !workitem.rpcsCodeValue.isEmpty();
    DcmItem* request = any ? newItem(dataset, DCM_ReferencedRequestSequence) : nullptr;
    if (!request)
        return;
    putGivenTexts(*request,
                  {{DCM_RequestedProcedureID, procedureId},
                   {DCM_AccessionNumber, workitem.accessionNumber()},
                   {DCM_RequestedProcedureDescription, workitem.procDescription},
                   {DCM_StudyInstanceUID, workitem.studyUid}});
    putGivenCode(*request, DCM_RequestedProcedureCodeSequence,
                 {workitem.rpcsCodeMeaning, workitem.rpcsCodeValue, workitem.rpcsCodingSchemeDesignator,
                  workitem.rpcsCodingSchemeVersion});
}

void putCancellation(DcmDataset& dataset, const UnifiedProcedureStep& step)
{
    DcmItem* progress = newItem(dataset, DCM_ProcedureStepProgressInformationSequence);
    if (!progress)
        return;
    const QString canceled = upsDateTime(step.finishDate, step.finishTime);
    putGivenTexts(*progress, {{DCM_ProcedureStepCancellationDateTime, canceled}});
    putGivenCode(
        *progress, DCM_ProcedureStepDiscontinuationReasonCodeSequence,
        {step.drcsCodeMeaning, step.drcsCodeValue, step.drcsCodingSchemeDesignator, step.drcsCodingSchemeVersion});
}

// The moments of the performed procedure, once the performer reported its start or completed it.
void putPerformedProcedure(DcmDataset& dataset, const UnifiedProcedureStep& step)
{
    const bool completed = step.status == UpsState::Completed;
    if (!completed && step.performedStartDate.isEmpty())
        return;
    DcmItem* performed = newItem(dataset, DCM_UnifiedProcedureStepPerformedProcedureSequence);
    if (!performed)
        return;
    const QString started = upsDateTime(step.performedStartDate, step.performedStartTime);
    const QString ended = completed ? upsDateTime(step.finishDate, step.finishTime) : QString();
    putGivenTexts(*performed,
                  {{DCM_PerformedProcedureStepStartDateTime, started}, {DCM_PerformedProcedureStepEndDateTime, ended}});
}

// The workitem as its rows hold it.
std::unique_ptr<DcmDataset> rowsDataset(const UnifiedProceduresWorklist& workitem)
{
    auto dataset = std::make_unique<DcmDataset>();
    const UnifiedProcedureStep& step = workitem.step();
    const QString sopClass = QString::fromLatin1(UID_UnifiedProcedureStepPushSOPClass);
    const QString start = upsDateTime(step.startDate, step.startTime);
    const QString modified = upsDateTime(step.updateDate, step.updateTime);
    putTexts(*dataset, {{DCM_SpecificCharacterSet, utf8}, {DCM_SOPClassUID, sopClass}});
    putGivenTexts(*dataset,
                  {{DCM_SOPInstanceUID, step.instanceUid},
                   {DCM_AdmissionID, workitem.admissionId()},
                   {DCM_PatientBirthDate, workitem.patientDob},
                   {DCM_PatientID, workitem.patientId},
                   {DCM_PatientName, workitem.patientName},
                   {DCM_PatientSex, workitem.patientSex},
                   {DCM_PatientWeight, workitem.weight},
                   {DCM_PatientSize, workitem.height}});
    // 0 is no Pregnancy Status: the workitem was created without one.
    if (workitem.pregnancyStatus != 0)
        dataset->putAndInsertUint16(DCM_PregnancyStatus, static_cast<Uint16>(workitem.pregnancyStatus));
    putGivenTexts(*dataset,
                  {{DCM_ProcedureStepState, step.status},
                   {DCM_InputReadinessState, step.readinessState},
                   {DCM_ProcedureStepLabel, step.stepDescription},
                   {DCM_ScheduledProcedureStepPriority, step.priority},
                   {DCM_WorklistLabel, step.worklistLabel},
                   {DCM_ScheduledProcedureStepStartDateTime, start},
                   {DCM_ScheduledProcedureStepModificationDateTime, modified}});
    putReferencedRequest(*dataset, workitem);
    putPerformer(*dataset, DCM_ScheduledHumanPerformersSequence, step);
    putGivenCode(
        *dataset, DCM_ScheduledWorkitemCodeSequence,
        {step.upcsCodeMeaning, step.upcsCodeValue, step.upcsCodingSchemeDesignator, step.upcsCodingSchemeVersion});
    putPerformedProcedure(*dataset, step);
    if (step.status == UpsState::Canceled)
        putCancellation(*dataset, step);
    return dataset;
}

// The rows' elements of the first item of the sequence put into the kept one's first item.
void mergeFirstItems(DcmItem& kept, DcmItem& rows, const DcmTagKey& sequence, bool over)
{
    DcmItem* into = nullptr;
    DcmItem* from = nullptr;
    if (kept.findAndGetSequenceItem(sequence, into, 0).bad() || !into)
        return;
    if (rows.findAndGetSequenceItem(sequence, from, 0).bad() || !from)
        return;
    for (unsigned long index = 0; index < from->card(); ++index)
        StoredDataset::putCopy(*into, *from->getElement(index), over);
}

// The rows decide the identity, the state and the moments of the workitem's life; every other
// attribute is the kept one where the peers sent it, and the rows' value only where they did not.
std::unique_ptr<DcmDataset> withKeptAttributes(std::unique_ptr<DcmDataset> kept, DcmDataset& rows)
{
    static const DcmTagKey decidedByRows[] = {DCM_SpecificCharacterSet, DCM_SOPClassUID, DCM_SOPInstanceUID,
                                              DCM_ProcedureStepState, DCM_ScheduledProcedureStepModificationDateTime};
    for (unsigned long index = 0; index < rows.card(); ++index) {
        DcmElement& element = *rows.getElement(index);
        const DcmTagKey tag = element.getTag();
        const bool decided
            = std::find(std::begin(decidedByRows), std::end(decidedByRows), tag) != std::end(decidedByRows);
        StoredDataset::putCopy(*kept, element, decided);
    }
    // The reported moments fill what the performer left out; a cancellation's moment and reason are
    // the server's.
    mergeFirstItems(*kept, rows, DCM_UnifiedProcedureStepPerformedProcedureSequence, false);
    mergeFirstItems(*kept, rows, DCM_ProcedureStepProgressInformationSequence, true);
    return kept;
}

void keepListedAttributes(DcmDataset& answer, const Uint16* identifiers, int count)
{
    if (count < 2 || !identifiers)
        return;
    QSet<quint32> listed{DCM_SpecificCharacterSet.hash()};
    for (int index = 0; index + 1 < count; index += 2)
        listed.insert(DcmTagKey(identifiers[index], identifiers[index + 1]).hash());
    // Every element taken from the front and the listed ones put back in their order: removing or
    // reaching one by its index counts from the first.
    std::vector<DcmElement*> kept;
    while (answer.card() > 0) {
        DcmElement* element = answer.remove(0UL);
        if (listed.contains(element->getTag().hash()))
            kept.push_back(element);
        else
            delete element;
    }
    for (DcmElement* element : kept) {
        if (answer.insert(element).bad())
            delete element;
    }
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
    std::unique_ptr<DcmDataset> rows = rowsDataset(workitem);
    std::unique_ptr<DcmDataset> kept = UpsStoredDataset::decode(workitem.step().dataset);
    std::unique_ptr<DcmDataset> dataset = kept ? withKeptAttributes(std::move(kept), *rows) : std::move(rows);
    // Kept bytes that are no character of their set (8-bit ones where none was declared, broken
    // UTF-8) answer as U+FFFD at every door: a JSON answer could not hold them.
    DatasetTextToUtf8::convert(*dataset, DatasetTextToUtf8::Controls::Keep);
    return dataset;
}

std::unique_ptr<DcmDataset> upsWorkitemToPeerDataset(const UnifiedProceduresWorklist& workitem)
{
    std::unique_ptr<DcmDataset> dataset = upsWorkitemToDataset(workitem);
    dataset->putAndInsertString(DCM_ProcedureStepState,
                                UpsState::toDicom(workitem.step().status).toLatin1().constData());
    return dataset;
}

std::unique_ptr<DcmDataset> upsWorkitemToListedDataset(const UnifiedProceduresWorklist& workitem,
                                                       const Uint16* identifiers, int count)
{
    std::unique_ptr<DcmDataset> dataset = upsWorkitemToPeerDataset(workitem);
    keepListedAttributes(*dataset, identifiers, count);
    return dataset;
}
