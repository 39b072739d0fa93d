#include "dimse/handlers/HandlerNAction.h"

#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"
#include "dimse/RequestDataSet.h"
#include "dimse/StorageCommitmentReport.h"
#include "dimse/StorageCommitmentReportSender.h"
#include "dimse/StorageCommitmentRequest.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/DicomObject.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QHash>

#include <optional>

namespace {

// The one action of the storage commitment push model: "Request Storage Commitment".
constexpr Uint16 handlerNActionRequestStorageCommitment = 1;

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
    // The instance as it was asked for, a NUL inside included.
    const QByteArray instance = sopInstanceUid.toLatin1();
    bool written = item->putAndInsertString(DCM_ReferencedSOPClassUID, sopClassUid.toLatin1().constData()).good()
        && item->putAndInsertString(DCM_ReferencedSOPInstanceUID, instance.constData(),
                                    static_cast<Uint32>(instance.size()))
               .good();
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
StorageCommitmentReport buildReport(const StorageCommitmentRequest& request, int connectionNumber)
{
    QStringList uids;
    // A UID with a NUL inside names nothing the store keeps, and no database takes it as a text.
    for (const StorageCommitmentRequest::Reference& reference : request.references)
        if (!reference.sopInstanceUid.contains(QChar::Null))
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

    StorageCommitmentReport report;
    report.transactionUid = request.transactionUid;
    report.connectionNumber = connectionNumber;
    report.dataset->putAndInsertString(DCM_TransactionUID, request.transactionUid.toLatin1().constData());
    for (const StorageCommitmentRequest::Reference& reference : request.references) {
        const std::optional<Uint16> failure = commitmentFailure(held.value(reference.sopInstanceUid), reference);
        if (failure)
            report.eventType = StorageCommitmentReport::someFailed;
        const bool appended = appendItem(*report.dataset, failure ? DCM_FailedSOPSequence : DCM_ReferencedSOPSequence,
                                         reference.sopClassUid, reference.sopInstanceUid, failure);
        handlerNActionLogLine(appended ? LogLevel::Trace : LogLevel::Warn, connectionNumber)
            << "N-Action: " << (failure ? "failed " : "committed ") << reference.sopInstanceUid
            << (appended ? "" : " cannot be written into the report");
    }
    return report;
}

}

HandlerNAction::HandlerNAction(FindPeer findPeer, StorageCommitmentReportSender& reports)
    : m_findPeer(std::move(findPeer)), m_reports(reports)
{
}

OFCondition HandlerNAction::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                       T_ASC_PresentationContextID presentationContextId) const
{
    const int connection = context.connectionNumber;
    T_DIMSE_N_ActionRQ& request = message->msg.NActionRQ;
    RequestDataSet::Received received
        = RequestDataSet::receive(context, *message, presentationContextId, request.DataSetType, "N-Action: ");
    if (!received.dataset)
        return received.condition;
    if (request.ActionTypeID != handlerNActionRequestStorageCommitment) {
        handlerNActionLogLine(LogLevel::Error, connection) << "N-Action: unknown action type " << request.ActionTypeID;
        return FailureResponse::respond(context.association, *message, presentationContextId,
                                        DimseStatus::NoSuchActionType);
    }
    const StorageCommitmentRequest::Reading reading = StorageCommitmentRequest::read(**received.dataset);
    // The references are read: the data set and its place go before the commitment is worked on.
    received.dataset.reset();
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

    StorageCommitmentReport report = buildReport(*reading.request, connection);
    report.requester = *requester;
    report.sopClassUid = request.RequestedSOPClassUID;
    report.sopInstanceUid = request.RequestedSOPInstanceUID;
    m_reports.deliver(std::move(report));
    return EC_Normal;
}
