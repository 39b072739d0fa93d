#include "dimse/handlers/HandlerNAction.h"

#include "dimse/AssociationUser.h"
#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"
#include "dimse/RequestDataSet.h"
#include "dimse/StorageCommitmentRequest.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/DicomObject.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The one action of the storage commitment push model: "Request Storage Commitment".
constexpr Uint16 handlerNActionRequestStorageCommitment = 1;
// The event types of its report.
constexpr Uint16 allCommitted = 1;
constexpr Uint16 someFailed = 2;

struct Report {
    std::unique_ptr<DcmDataset> dataset = std::make_unique<DcmDataset>();
    Uint16 eventType = allCommitted;
};

LogStream handlerNActionLogLine(LogLevel level, int connectionNumber)
{
    return LogStream(level, connectionNumber, LogModuleTag::StoreService);
}

OFCondition sendSuccess(T_ASC_Association* association, const T_DIMSE_N_ActionRQ& request,
                        T_ASC_PresentationContextID presentationContextId)
{
    T_DIMSE_Message response{};
    response.CommandField = DIMSE_N_ACTION_RSP;
    T_DIMSE_N_ActionRSP& fields = response.msg.NActionRSP;
    fields.MessageIDBeingRespondedTo = request.MessageID;
    fields.DimseStatus = DimseStatus::Success;
    fields.DataSetType = DIMSE_DATASET_NULL;
    OFStandard::strlcpy(fields.AffectedSOPClassUID, request.RequestedSOPClassUID, sizeof(fields.AffectedSOPClassUID));
    OFStandard::strlcpy(fields.AffectedSOPInstanceUID, request.RequestedSOPInstanceUID,
                        sizeof(fields.AffectedSOPInstanceUID));
    fields.ActionTypeID = request.ActionTypeID;
    fields.opts = O_NACTION_AFFECTEDSOPCLASSUID | O_NACTION_AFFECTEDSOPINSTANCEUID | O_NACTION_ACTIONTYPEID;
    return DIMSE_sendMessageUsingMemoryData(association, presentationContextId, &response, nullptr, nullptr, nullptr,
                                            nullptr);
}

bool appendItem(DcmDataset& dataset, const DcmTagKey& sequence, const QString& sopClassUid,
                const QString& sopInstanceUid, std::optional<Uint16> failureReason)
{
    DcmItem* item = nullptr;
    // Position -2 appends a new item, creating the sequence on first use.
    if (dataset.findOrCreateSequenceItem(sequence, item, -2).bad() || item == nullptr)
        return false;
    bool written = item->putAndInsertString(DCM_ReferencedSOPClassUID, sopClassUid.toLatin1().constData()).good()
        && item->putAndInsertString(DCM_ReferencedSOPInstanceUID, sopInstanceUid.toLatin1().constData()).good();
    if (written && failureReason)
        written = item->putAndInsertUint16(DCM_FailureReason, *failureReason).good();
    return written;
}

// Why a referenced instance cannot be committed: not held, or held under another SOP class than
// the request names; none when it is committed.
std::optional<Uint16> commitmentFailure(const QSharedPointer<DicomObject>& held,
                                        const StorageCommitmentRequest::Reference& reference)
{
    if (held.isNull())
        return DimseStatus::NoSuchObjectInstance;
    if (held->sopClassUid != reference.sopClassUid)
        return DimseStatus::ClassInstanceConflict;
    return std::nullopt;
}

// Committed are the instances the index holds under the class the request names; the others
// failed, with that class and the reason.
Report buildReport(const StorageCommitmentRequest& request, int connectionNumber)
{
    QStringList uids;
    for (const StorageCommitmentRequest::Reference& reference : request.references)
        uids << reference.sopInstanceUid;
    QHash<QString, QSharedPointer<DicomObject>> held;
    if (!uids.isEmpty()) {
        SqlConnection connection;
        DbResult<QHash<QString, QSharedPointer<DicomObject>>> selected
            = DicomObjectsDAO::selectBySopInstanceUids(connection, uids);
        if (selected)
            held = std::move(selected).value();
        else
            handlerNActionLogLine(LogLevel::Error, connectionNumber)
                << "N-Action: the index cannot be searched; nothing is committed: " << selected.error().text();
    }

    Report report;
    report.dataset->putAndInsertString(DCM_TransactionUID, request.transactionUid.toLatin1().constData());
    for (const StorageCommitmentRequest::Reference& reference : request.references) {
        const std::optional<Uint16> failure = commitmentFailure(held.value(reference.sopInstanceUid), reference);
        if (failure)
            report.eventType = someFailed;
        const bool appended = appendItem(*report.dataset, failure ? DCM_FailedSOPSequence : DCM_ReferencedSOPSequence,
                                         reference.sopClassUid, reference.sopInstanceUid, failure);
        handlerNActionLogLine(appended ? LogLevel::Trace : LogLevel::Warn, connectionNumber)
            << "N-Action: " << (failure ? "failed " : "committed ") << reference.sopInstanceUid
            << (appended ? "" : " cannot be written into the report");
    }
    return report;
}

// One attempt to report over a new association; the reason when it failed.
std::optional<QString> sendReport(const T_DIMSE_N_ActionRQ& request, const AETitle& requester, const Report& report)
{
    AssociationUser user;
    const OFCondition condition = user.connect(requester, UID_LittleEndianExplicitTransferSyntax);
    if (condition.bad())
        return QStringLiteral("cannot build association for N-EventReport-RQ: %1").arg(condition.text());
    const Dicom::OutgoingAssociation::Outcome outcome = user.association().eventReport(
        request.RequestedSOPClassUID, request.RequestedSOPInstanceUID, report.eventType, *report.dataset);
    user.close();
    if (outcome.condition.bad())
        return QStringLiteral("cannot send N-EventReport-RQ message: %1").arg(outcome.condition.text());
    return std::nullopt;
}

// Waits the pause, or less when the server stops first; false when it does.
bool pauseUnlessStopped(const Dicom::AssociationContext& context, qint64 pauseMs)
{
    constexpr qint64 sliceMs = 100;
    QDeadlineTimer pause(pauseMs);
    while (!pause.hasExpired()) {
        if (context.stopRequested())
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min(sliceMs, pause.remainingTime())));
    }
    return !context.stopRequested();
}

// A requester's receiver may be down for a moment (a restart): the report is tried again, with
// growing pauses, for "dicom/commitment_report_retry_period" seconds before it is given up.
void deliverReport(const Dicom::AssociationContext& context, const T_DIMSE_N_ActionRQ& request,
                   const AETitle& requester, const Report& report, const QString& transactionUid)
{
    constexpr qint64 firstPauseMs = 1000;
    constexpr qint64 longestPauseMs = 15000;
    const int periodSeconds = ServicesSettings::instance()->commitmentReportRetryPeriod();
    const QDeadlineTimer period(periodSeconds * 1000LL);
    qint64 pauseMs = firstPauseMs;
    int attempts = 0;
    for (;;) {
        ++attempts;
        const std::optional<QString> failure = sendReport(request, requester, report);
        if (!failure) {
            handlerNActionLogLine(LogLevel::Debug, context.connectionNumber)
                << "N-Action: reported transaction " << transactionUid << " with event type " << report.eventType
                << " to " << requester.title;
            return;
        }
        handlerNActionLogLine(LogLevel::Warn, context.connectionNumber)
            << "N-Action: report to AETitle " << requester.title << ", attempt " << attempts << ": " << *failure;
        if (period.hasExpired() || !pauseUnlessStopped(context, std::min(pauseMs, period.remainingTime())))
            break;
        pauseMs = std::min(pauseMs * 2, longestPauseMs);
    }
    handlerNActionLogLine(LogLevel::Error, context.connectionNumber)
        << "N-Action: the report of transaction " << transactionUid << " to AETitle " << requester.title
        << " was not delivered after " << attempts << " attempts in " << periodSeconds << " s";
}

}

HandlerNAction::HandlerNAction(FindPeer findPeer) : m_findPeer(std::move(findPeer))
{
}

OFCondition HandlerNAction::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                       T_ASC_PresentationContextID presentationContextId) const
{
    const int connection = context.connectionNumber;
    T_DIMSE_N_ActionRQ& request = message->msg.NActionRQ;
    const RequestDataSet::Received received
        = RequestDataSet::receive(context, *message, presentationContextId, request.DataSetType, "N-Action: ");
    if (!received.dataset)
        return received.condition;
    if (request.ActionTypeID != handlerNActionRequestStorageCommitment) {
        handlerNActionLogLine(LogLevel::Error, connection) << "N-Action: unknown action type " << request.ActionTypeID;
        return FailureResponse::respond(context.association, *message, presentationContextId,
                                        DimseStatus::NoSuchActionType);
    }
    const StorageCommitmentRequest::Reading reading = StorageCommitmentRequest::read(*received.dataset);
    if (!reading.request) {
        handlerNActionLogLine(LogLevel::Error, connection) << "N-Action: refused, " << reading.problem;
        return FailureResponse::respond(context.association, *message, presentationContextId,
                                        DimseStatus::ProcessingFailure);
    }
    // Without a way back to the requester no report can ever arrive: it learns so at once.
    const QSharedPointer<AETitle> requester = m_findPeer(context.peer.callingAeTitle);
    if (!requester) {
        handlerNActionLogLine(LogLevel::Error, connection)
            << "N-Action: Can't find AETitle: " << context.peer.callingAeTitle;
        return FailureResponse::respond(context.association, *message, presentationContextId,
                                        DimseStatus::ProcessingFailure);
    }
    const OFCondition answered = sendSuccess(context.association, request, presentationContextId);
    if (answered.bad()) {
        handlerNActionLogLine(LogLevel::Error, connection) << "N-Action: cannot send response: " << answered.text();
        return answered;
    }

    const Report report = buildReport(*reading.request, connection);
    deliverReport(context, request, *requester, report, reading.request->transactionUid);
    return EC_Normal;
}
