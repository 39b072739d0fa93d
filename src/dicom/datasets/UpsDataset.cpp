#include "dicom/datasets/UpsDataset.h"

#include "dicom/records/DicomDateTime.h"
#include "dicom/datasets/DatasetTextToUtf8.h"
#include "dicom/datasets/DicomStringCodec.h"
#include "dicom/datasets/UpsStoredDataset.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QRegularExpression>

#include <memory>
#include <utility>

namespace {

QString upsCharacterSetOf(DcmItem& item)
{
    OFString characterSet;
    item.findAndGetOFStringArray(DCM_SpecificCharacterSet, characterSet);
    return QString::fromLatin1(characterSet.c_str());
}

// A copy of the request with its texts in UTF-8, when it declares another character set; null when
// its texts are UTF-8 or ASCII already. The rows and the kept attributes are both taken from it,
// so a search finds what an answer shows whatever set the request came in, ISO 2022 code
// extensions included, which the library's own conversion can't read.
std::shared_ptr<DcmItem> utf8Copy(DcmItem& dataset)
{
    if (!DatasetTextToUtf8::declaresOtherSet(dataset))
        return nullptr;
    std::shared_ptr<DcmItem> copy(dynamic_cast<DcmItem*>(dataset.clone()));
    if (copy)
        DatasetTextToUtf8::convert(*copy, DatasetTextToUtf8::Controls::Keep);
    return copy;
}

}  // namespace

UpsDataset::UpsDataset(DcmItem& dataset) : UpsDataset(utf8Copy(dataset), dataset)
{
}

UpsDataset::UpsDataset(std::shared_ptr<DcmItem> converted, DcmItem& request)
    : m_converted(std::move(converted)),
      m_item(m_converted ? *m_converted : request),
      m_characterSet(upsCharacterSetOf(m_item))
{
}

UpsDataset::UpsDataset(DcmItem& item, const QString& characterSet) : m_item(item), m_characterSet(characterSet)
{
}

bool UpsDataset::has(const DcmTagKey& tag) const
{
    return m_item.tagExists(tag);
}

QString UpsDataset::text(const DcmTagKey& tag) const
{
    OFString value;
    if (m_item.findAndGetOFStringArray(tag, value).bad())
        return QString();
    return decodeDicomString(value.c_str(), m_characterSet, nullptr).trimmed();
}

bool UpsDataset::firstItem(const DcmTagKey& sequence, DcmItem*& item) const
{
    item = nullptr;
    return m_item.findAndGetSequenceItem(sequence, item, 0).good() && item;
}

void UpsDataset::readCode(const DcmTagKey& sequence, QString& value, QString& version, QString& designator,
                          QString& meaning) const
{
    DcmItem* item = nullptr;
    if (!firstItem(sequence, item))
        return;
    const UpsDataset code(*item, m_characterSet);
    value = code.text(DCM_CodeValue);
    version = code.text(DCM_CodingSchemeVersion);
    designator = code.text(DCM_CodingSchemeDesignator);
    meaning = code.text(DCM_CodeMeaning);
}

void UpsDataset::readDateTime(const UpsDataset& item, const DcmTagKey& tag, QString& date, QString& time)
{
    const QString value = item.text(tag);
    const QString day = DicomDateTime::canonicalDate(value.left(8));
    if (day.isEmpty())
        return;
    // The time runs up to an offset from UTC, if any.
    const QString clock = value.mid(8).section(QRegularExpression(QStringLiteral("[+-]")), 0, 0);
    date = day;
    time = clock.isEmpty() ? QString() : DicomDateTime::canonicalTime(clock);
}

QString UpsDataset::requestText(const DcmTagKey& tag) const
{
    DcmItem* request = nullptr;
    if (firstItem(DCM_ReferencedRequestSequence, request)) {
        const UpsDataset item(*request, m_characterSet);
        if (item.has(tag))
            return item.text(tag);
    }
    return text(tag);
}

void UpsDataset::readPerformedProcedure(UnifiedProcedureStep& step) const
{
    DcmItem* performed = nullptr;
    if (!firstItem(DCM_UnifiedProcedureStepPerformedProcedureSequence, performed))
        return;
    const UpsDataset item(*performed, m_characterSet);
    readDateTime(item, DCM_PerformedProcedureStepStartDateTime, step.performedStartDate, step.performedStartTime);
    readDateTime(item, DCM_PerformedProcedureStepEndDateTime, step.finishDate, step.finishTime);
}

void UpsDataset::readStepAttributes(UnifiedProceduresWorklist& workitem) const
{
    UnifiedProcedureStep& step = workitem.step();
    step.priority = text(DCM_ScheduledProcedureStepPriority);
    step.readinessState = text(DCM_InputReadinessState);
    step.stepDescription = text(DCM_ProcedureStepLabel);
    step.worklistLabel = text(DCM_WorklistLabel);
    readDateTime(*this, DCM_ScheduledProcedureStepStartDateTime, step.startDate, step.startTime);
    DcmItem* performer = nullptr;
    if (firstItem(DCM_ScheduledHumanPerformersSequence, performer)) {
        const UpsDataset item(*performer, m_characterSet);
        step.performerName = item.text(DCM_HumanPerformerName);
        step.performerOrganization = item.text(DCM_HumanPerformerOrganization);
    }
    readCode(DCM_ScheduledWorkitemCodeSequence, step.upcsCodeValue, step.upcsCodingSchemeVersion,
             step.upcsCodingSchemeDesignator, step.upcsCodeMeaning);
    readPerformedProcedure(step);
    DcmItem* request = nullptr;
    const bool inRequest = firstItem(DCM_ReferencedRequestSequence, request);
    const UpsDataset procedure = inRequest ? UpsDataset(*request, m_characterSet) : *this;
    procedure.readCode(DCM_RequestedProcedureCodeSequence, workitem.rpcsCodeValue, workitem.rpcsCodingSchemeVersion,
                       workitem.rpcsCodingSchemeDesignator, workitem.rpcsCodeMeaning);
}

void UpsDataset::readPatientAndRequest(UnifiedProceduresWorklist& workitem) const
{
    workitem.patientId = text(DCM_PatientID);
    workitem.patientName = text(DCM_PatientName);
    workitem.patientDob = text(DCM_PatientBirthDate);
    workitem.patientSex = text(DCM_PatientSex);
    workitem.weight = text(DCM_PatientWeight);
    workitem.setAdmissionId(text(DCM_AdmissionID));
    workitem.procDescription = requestText(DCM_RequestedProcedureDescription);
    workitem.setAccessionNumber(requestText(DCM_AccessionNumber));
    readStepAttributes(workitem);
    workitem.step().requestedProcedureId = requestText(DCM_RequestedProcedureID);
}

UnifiedProceduresWorklist UpsDataset::newWorkitem(const QString& instanceUid) const
{
    UnifiedProceduresWorklist workitem;
    workitem.patientRowId = -1;
    workitem.height = text(DCM_PatientSize);
    workitem.studyUid = requestText(DCM_StudyInstanceUID);
    readPatientAndRequest(workitem);
    UnifiedProcedureStep& step = workitem.step();
    step.instanceUid = instanceUid;
    step.dataset = UpsStoredDataset::encode(m_item);
    return workitem;
}

UnifiedProceduresWorklist UpsDataset::modifications(const QString& instanceUid, const QString& transactionUid) const
{
    UnifiedProceduresWorklist incoming;
    readPatientAndRequest(incoming);
    UnifiedProcedureStep& step = incoming.step();
    step.instanceUid = instanceUid;
    step.transactionUid = transactionUid;
    step.dataset = UpsStoredDataset::encode(m_item);
    return incoming;
}

UpsCancelReason UpsDataset::cancelReason() const
{
    UpsCancelReason reason;
    reason.text = text(DCM_ReasonForCancellation);
    readCode(DCM_ProcedureStepDiscontinuationReasonCodeSequence, reason.codeValue, reason.codingSchemeVersion,
             reason.codingSchemeDesignator, reason.codeMeaning);
    return reason;
}
