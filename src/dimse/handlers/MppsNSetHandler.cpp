#include "dimse/handlers/MppsNSetHandler.h"

#include "core/logging/LogStream.h"
#include "db/MPPSDAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "dicom/datasets/StoredDataset.h"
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
#include <optional>

namespace {

// The step statuses a performed step may report: the DICOM terms and this server's own texts,
// the ones the HL7 order statuses stand for.
bool isKnownStatus(const QString& status)
{
    static const QStringList known{StepStatus::InProgress, QStringLiteral("IN PROGRESS"), StepStatus::Completed,
                                   StepStatus::Discontinued, StepStatus::Canceled};
    return known.contains(status);
}

LogStream mppsNSetLogLine(LogLevel level, const Dicom::AssociationContext& context)
{
    return LogStream(level, context.connectionNumber, LogModuleTag::MwlService);
}

// A performed step that ended (COMPLETED or DISCONTINUED) keeps its record as it is.
bool mppsHasEnded(const QString& stepStatus)
{
    return stepStatus == StepStatus::Completed || stepStatus == StepStatus::Discontinued;
}

// A processing failure whose Error Comment tells the modality why; the comment is cut to the 64
// characters its value representation holds.
Uint16 refuseWithComment(const QString& comment, std::unique_ptr<DcmDataset>& statusDetail)
{
    statusDetail = std::make_unique<DcmDataset>();
    statusDetail->putAndInsertString(DCM_ErrorComment, comment.left(64).toLatin1().constData());
    return DimseStatus::ProcessingFailure;
}

// The refusal of an update to a performed step that ended, with the Error ID and comment that
// name the reason.
Uint16 refuseEndedMpps(const Dicom::AssociationContext& context, const QString& sopInstanceUid,
                       std::unique_ptr<DcmDataset>& statusDetail)
{
    static const char* const reason = "Performed Procedure Step Object may no longer be updated";
    mppsNSetLogLine(LogLevel::Warn, context) << "N-Set: " << sopInstanceUid << ": " << reason;
    const Uint16 status = refuseWithComment(QString::fromLatin1(reason), statusDetail);
    statusDetail->putAndInsertUint16(DCM_ErrorID, DimseStatus::MppsMayNoLongerBeUpdated);
    return status;
}

// Whether the attributes lack the element's value (a sequence's items); an absent element counts
// only when `absentLacks`.
bool lacksValue(DcmItem& attributes, const DcmTagKey& tag, bool absentLacks)
{
    DcmElement* element = nullptr;
    if (attributes.findAndGetElement(tag, element).bad() || !element)
        return absentLacks;
    return element->isEmpty();
}

// The attributes a performed step lacks to end in the status, as "(gggg,eeee)" texts: its end
// date and time, and for a COMPLETED step at least one performed series (a DISCONTINUED step may
// have acquired nothing). Checked on the whole step (`whole`), an absent attribute is missing;
// checked on an N-SET alone, only one that the N-SET empties.
QStringList missingFinalAttributes(const QString& status, DcmItem& attributes, bool whole)
{
    QStringList missing;
    for (const DcmTagKey& tag :
         {DCM_PerformedProcedureStepEndDate, DCM_PerformedProcedureStepEndTime, DCM_PerformedSeriesSequence}) {
        const bool required = tag != DCM_PerformedSeriesSequence || status == StepStatus::Completed;
        if (required && lacksValue(attributes, tag, whole))
            missing << QString::fromLatin1(tag.toString().c_str());
    }
    return missing;
}

// What one run of the update found and did.
struct MppsNSetRun {
    enum class Outcome { Updated, Unchanged, NoSuchInstance, Ended, UnknownStatus, Incomplete };
    Outcome outcome = Outcome::Unchanged;
    ModalityPerformedProcedureStep record;
    QString status;
    QStringList missing;
};

// The Performed Procedure Step Status the N-SET names, at its top level; none without one. An
// empty value is no status the server knows.
std::optional<QString> requestedStatus(DcmDataset& dataset)
{
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PerformedProcedureStepStatus, element).bad() || !element)
        return std::nullopt;
    OFString text;
    element->getOFString(text, 0);
    return QString::fromLatin1(text.c_str());
}

// The performed step as kept with the N-SET merged in: the attributes a step that ends must carry
// may have come with its N-CREATE or any earlier N-SET. A step recorded before the server kept its
// attributes keeps none: what its earlier N-SETs brought is unknown, and a data set begun later
// would lack it.
QByteArray mergedInstance(const ModalityPerformedProcedureStep& record, DcmDataset& dataset)
{
    if (record.dataset.isEmpty())
        return QByteArray();
    return StoredDataset::merge(record.dataset, StoredDataset::encode(dataset, MppsExchange::keptAs),
                                MppsExchange::keptAs);
}

// What the step lacks to end: checked whole where its attributes are kept; for a step without
// them, only what the N-SET itself carries, so that an end sent before they were kept counts.
QStringList missingToEnd(const QString& status, const QByteArray& merged, DcmDataset& dataset)
{
    const std::unique_ptr<DcmDataset> instance = StoredDataset::decode(merged, MppsExchange::keptAs);
    return instance ? missingFinalAttributes(status, *instance, true) : missingFinalAttributes(status, dataset, false);
}

// Keeps the merged attributes and, with a status, sets the worklist step's status and its HL7
// event.
DbStatus mppsNSetWrite(SqlConnection& connection, const MppsNSetRun& run, const QByteArray& merged, DcmDataset& dataset)
{
    DbStatus written;
    if (merged != run.record.dataset)
        written = MPPSDAO::updateDataset(connection, run.record.id, merged);
    if (!written || run.outcome != MppsNSetRun::Outcome::Updated)
        return written;
    written = MWLDAO::updateStepStatus(connection, run.record.scheduledProcedureStepId, run.status);
    if (written)
        written = createHl7Event(run.record.requestedProcedureId, run.status,
                                 MppsExchange::text(dataset, DCM_PerformedStationAETitle), connection);
    return written;
}

// Merges the N-SET into the performed step and sets the status of its worklist step. An N-SET
// without a status keeps the stored one.
DbResult<MppsNSetRun> mppsNSetUpdateOnce(SqlConnection& connection, const QString& sopInstanceUid, DcmDataset& dataset)
{
    using Outcome = MppsNSetRun::Outcome;
    MppsNSetRun run;
    const DbResult<ModalityPerformedProcedureStep> found = MPPSDAO::lockBySopInstanceUid(connection, sopInstanceUid);
    if (found.isFailure())
        return found.passOn<MppsNSetRun>();
    if (found.isNotFound()) {
        run.outcome = Outcome::NoSuchInstance;
        return run;
    }
    run.record = *found;
    const DbResult<QString> stored = MWLDAO::selectStepStatusByProcedureId(connection, run.record.requestedProcedureId,
                                                                           run.record.scheduledProcedureStepId);
    if (stored.isFailure())
        return stored.passOn<MppsNSetRun>();
    if (mppsHasEnded(stored.valueOr(QString()))) {
        run.outcome = Outcome::Ended;
        return run;
    }
    const std::optional<QString> status = requestedStatus(dataset);
    run.status = status.value_or(QString());
    if (status && !isKnownStatus(run.status)) {
        run.outcome = Outcome::UnknownStatus;
        return run;
    }
    const QByteArray merged = mergedInstance(run.record, dataset);
    if (mppsHasEnded(run.status))
        run.missing = missingToEnd(run.status, merged, dataset);
    if (!run.missing.isEmpty()) {
        run.outcome = Outcome::Incomplete;
        return run;
    }
    run.outcome = status ? Outcome::Updated : Outcome::Unchanged;
    const DbStatus written = mppsNSetWrite(connection, run, merged, dataset);
    if (!written)
        return written.passOn<MppsNSetRun>();
    return run;
}

// The update in one transaction, and its answer.
Uint16 mppsNSetUpdate(const Dicom::AssociationContext& context, EventSource& events, const QString& sopInstanceUid,
                      DcmDataset& dataset, std::unique_ptr<DcmDataset>& statusDetail)
{
    using Outcome = MppsNSetRun::Outcome;
    SqlConnection connection;
    const DbResult<MppsNSetRun> run = TransactionRetry::run(
        connection, [&](SqlConnection& held) { return mppsNSetUpdateOnce(held, sopInstanceUid, dataset); });
    if (!run) {
        mppsNSetLogLine(LogLevel::Warn, context)
            << "N-Set: the status of " << sopInstanceUid << " was not updated: " << run.error().text();
        return DimseStatus::ProcessingFailure;
    }
    switch (run->outcome) {
    case Outcome::NoSuchInstance:
        return DimseStatus::NoSuchObjectInstance;
    case Outcome::Ended:
        return refuseEndedMpps(context, sopInstanceUid, statusDetail);
    case Outcome::UnknownStatus:
        mppsNSetLogLine(LogLevel::Error, context)
            << "N-Set: unknown Performed Procedure Step Status '" << run->status << "'";
        return refuseWithComment(QStringLiteral("Unsupported Performed Procedure Step Status '%1'").arg(run->status),
                                 statusDetail);
    case Outcome::Incomplete: {
        const QString comment = QStringLiteral("%1 without %2").arg(run->status, run->missing.join(QLatin1Char(' ')));
        mppsNSetLogLine(LogLevel::Warn, context) << "N-Set: " << sopInstanceUid << ": " << comment;
        return refuseWithComment(comment, statusDetail);
    }
    case Outcome::Unchanged:
        return DimseStatus::Success;
    case Outcome::Updated:
        break;
    }
    const DbResult<QString> accessionNumber
        = MPPSDAO::selectAccessionNumber(connection, run->record.requestedProcedureId);
    if (accessionNumber && !accessionNumber->isEmpty())
        emit events.sendEvent(MwlStatusChangedEvent(*accessionNumber, run->record.studyUid, run->status));
    return DimseStatus::Success;
}

}  // namespace

OFCondition MppsNSetHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                        T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_SetRQ& set = message->msg.NSetRQ;
    Dicom::ReceivedDataSet dataset(context.association);
    const OFCondition received
        = MppsExchange::receive(context, *message, presentationContextId, dataset, "N-Set: cannot receive data set");
    if (received.bad() || dataset.outOfResources())
        return received;

    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_SET_RSP;
    T_DIMSE_N_SetRSP& answered = response.msg.NSetRSP;
    fillNServiceResponse(answered, set.MessageID, set.RequestedSOPClassUID, set.RequestedSOPInstanceUID);
    answered.opts = O_NSET_AFFECTEDSOPCLASSUID | O_NSET_AFFECTEDSOPINSTANCEUID;
    const QString sopInstanceUid = QString::fromLatin1(set.RequestedSOPInstanceUID);
    std::unique_ptr<DcmDataset> statusDetail;
    const QString uidRefusal = CommandInstanceUid::refusal(context, "N-Set", LogModuleTag::MwlService);
    if (!uidRefusal.isEmpty()) {
        statusDetail = UpsRequestTexts::statusDetail(uidRefusal);
        answered.DimseStatus = DimseStatus::InvalidObjectInstance;
    } else {
        answered.DimseStatus = MppsExchange::guardedStatus(context, "N-Set", [&] {
            return mppsNSetUpdate(context, *m_events, sopInstanceUid, *dataset, statusDetail);
        });
    }
    return MppsExchange::send(context, presentationContextId, response, "N-Set: cannot send data set",
                              LogModuleTag::MwlService, nullptr, statusDetail.get());
}
