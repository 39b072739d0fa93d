/*
 * Turns the UPS elements of a request's data set into texts and into the fields of a workitem. The
 * constructor keeps a reference to the data set and reads its character set once, so the data set
 * must outlive the reader. Top-level elements go through text, on which the date-time reader
 * builds; the sequence readers look at the first item alone. readStepAttributes combines them all
 * to fill a workitem.
 */
#include "dimse/handlers/UpsDataset.h"

#include "core/logging/LogStream.h"
#include "dicom/DicomDateTime.h"
#include "dicom/DicomStringCodec.h"
#include "dicom/UpsWorkitemDataset.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QRegularExpression>

#include <cstring>

namespace {

QString upsDatasetItemText(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    item.findAndGetOFStringArray(tag, value);
    return QString::fromUtf8(value.c_str()).trimmed();
}

}  // namespace

UpsDataset::UpsDataset(DcmDataset& dataset) : m_dataset(dataset)
{
    OFString characterSet;
    // The array form keeps every value: a set such as "\ISO 2022 IR 87" has an empty first value,
    // which reading one value alone would return. Absent, it leaves the text empty.
    dataset.findAndGetOFStringArray(DCM_SpecificCharacterSet, characterSet);
    m_characterSet = QString::fromLatin1(characterSet.c_str());
}

// Needed beside text, which returns an empty string for an absent and for an empty element alike.
bool UpsDataset::has(const DcmTagKey& tag) const
{
    return m_dataset.tagExists(tag);
}

QString UpsDataset::text(const DcmTagKey& tag) const
{
    OFString value;
    if (m_dataset.findAndGetOFStringArray(tag, value).bad())
        return QString();
    return decodeDicomString(value.c_str(), m_characterSet, nullptr).trimmed();
}

void UpsDataset::readCode(const DcmTagKey& sequence, QString& value, QString& version, QString& designator,
                          QString& meaning) const
{
    DcmItem* item = nullptr;
    // Without an item the four texts keep what the caller passed in. The item still belongs to the
    // data set.
    if (m_dataset.findAndGetSequenceItem(sequence, item, 0).bad() || !item)
        return;
    value = upsDatasetItemText(*item, DCM_CodeValue);
    version = upsDatasetItemText(*item, DCM_CodingSchemeVersion);
    designator = upsDatasetItemText(*item, DCM_CodingSchemeDesignator);
    meaning = upsDatasetItemText(*item, DCM_CodeMeaning);
}

bool UpsDataset::readPerformer(QString& name, QString& organization) const
{
    DcmItem* item = nullptr;
    if (m_dataset.findAndGetSequenceItem(DCM_ScheduledHumanPerformersSequence, item, 0).bad() || !item)
        return false;
    name = upsDatasetItemText(*item, DCM_HumanPerformerName);
    organization = upsDatasetItemText(*item, DCM_HumanPerformerOrganization);
    return true;
}

void UpsDataset::readDateTime(const DcmTagKey& tag, QString& date, QString& time) const
{
    // For "20240315143000+0100" the date is the first eight characters, "20240315", and the rest,
    // "143000+0100", is cut at the sign to "143000".
    const QString value = text(tag);
    const QString day = DicomDateTime::canonicalDate(value.left(8));
    if (day.isEmpty())
        return;
    // The time runs up to an offset from UTC, if any.
    const QString clock = value.mid(8).section(QRegularExpression(QStringLiteral("[+-]")), 0, 0);
    // Both outputs are written only once the date has proved valid, so a time never arrives
    // without its date. A value of a date alone clears the time.
    date = day;
    time = clock.isEmpty() ? QString() : DicomDateTime::canonicalTime(clock);
}

// Mind the difference when the workitem already has values: priority, readiness and description
// are overwritten even by an absent element, which empties them, while the start, performer and
// codes keep their former values when their element or item is missing.
void UpsDataset::readStepAttributes(UnifiedProceduresWorklist& workitem) const
{
    UnifiedProcedureStep& step = workitem.step();
    step.priority = text(DCM_ScheduledProcedureStepPriority);
    step.readinessState = text(DCM_InputReadinessState);
    step.stepDescription = text(DCM_ProcedureStepLabel);
    readDateTime(DCM_ScheduledProcedureStepStartDateTime, step.startDate, step.startTime);
    readPerformer(step.performerName, step.performerOrganization);
    readCode(DCM_ScheduledWorkitemCodeSequence, step.upcsCodeValue, step.upcsCodingSchemeVersion,
             step.upcsCodingSchemeDesignator, step.upcsCodeMeaning);
    readCode(DCM_RequestedProcedureCodeSequence, workitem.rpcsCodeValue, workitem.rpcsCodingSchemeVersion,
             workitem.rpcsCodingSchemeDesignator, workitem.rpcsCodeMeaning);
}

std::unique_ptr<DcmDataset> UpsDataset::answer(const UnifiedProceduresWorklist& workitem)
{
    return upsWorkitemToPeerDataset(workitem);
}

bool UpsDataset::servesSopClass(const Dicom::AssociationContext& context, const char* command, const char* sopClassUid)
{
    if (std::strcmp(sopClassUid, UID_UnifiedProcedureStepPushSOPClass) == 0)
        return true;
    LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::UwlService)
        << command << ": requested SOP Class UID is not supported: " << sopClassUid;
    return false;
}
