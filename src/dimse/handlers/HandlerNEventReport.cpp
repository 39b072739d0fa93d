#include "dimse/handlers/HandlerNEventReport.h"

#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"
#include "dimse/RequestDataSet.h"
#include "dimse/StorageCommitmentTransactions.h"

#include "core/logging/LogStream.h"

#include "dcmtk/dcmdata/dcdeftag.h"

namespace {

LogStream handlerNEventReportLogLine(LogLevel level, int connectionNumber)
{
    return LogStream(level, connectionNumber, LogModuleTag::StoreService);
}

}

HandlerNEventReport::HandlerNEventReport(StorageCommitmentTransactions& transactions) : m_transactions(&transactions)
{
}

OFCondition HandlerNEventReport::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                            T_ASC_PresentationContextID presentationContextId) const
{
    const T_DIMSE_N_EventReportRQ& request = message->msg.NEventReportRQ;
    const RequestDataSet::Received received
        = RequestDataSet::receive(context, *message, presentationContextId, request.DataSetType, "N-Event-Report: ");
    if (!received.dataset)
        return received.condition;
    const OFCondition answered = FailureResponse::respond(context.association, *message, presentationContextId,
                                                          deliver(context, request, **received.dataset));
    if (answered.bad())
        handlerNEventReportLogLine(LogLevel::Warn, context.connectionNumber)
            << "Sending N-Event-Report failed. Error: " << answered.text();
    return answered;
}

std::uint16_t HandlerNEventReport::deliver(const Dicom::AssociationContext& context,
                                           const T_DIMSE_N_EventReportRQ& request, DcmDataset& report) const
{
    OFString value;
    const QString transactionUid = report.findAndGetOFString(DCM_TransactionUID, value).good()
        ? QString::fromLatin1(value.c_str()).trimmed()
        : QString();
    if (transactionUid.isEmpty()) {
        handlerNEventReportLogLine(LogLevel::Warn, context.connectionNumber)
            << "N-Event-Report: the report has no Transaction UID";
        return DimseStatus::ProcessingFailure;
    }
    handlerNEventReportLogLine(LogLevel::Debug, context.connectionNumber)
        << "Received N-Event-Report with transaction UID: " << transactionUid;
    // Nothing may unwind into DCMTK from the waiter.
    try {
        switch (m_transactions->deliver(transactionUid, {context.peer.callingAeTitle, context.peer.address}, request,
                                        report)) {
        case StorageCommitmentTransactions::Delivery::Delivered:
            return DimseStatus::Success;
        case StorageCommitmentTransactions::Delivery::UnknownTransaction:
            handlerNEventReportLogLine(LogLevel::Warn, context.connectionNumber)
                << "N-Event-Report: nobody waits on transaction " << transactionUid << "; the report is dropped";
            return DimseStatus::ProcessingFailure;
        case StorageCommitmentTransactions::Delivery::OtherPeer:
            handlerNEventReportLogLine(LogLevel::Warn, context.connectionNumber)
                << "N-Event-Report: transaction " << transactionUid << " was not sent to "
                << context.peer.callingAeTitle << " at " << context.peer.address << "; the report is dropped";
            return DimseStatus::ProcessingFailure;
        }
    } catch (const std::exception& error) {
        handlerNEventReportLogLine(LogLevel::Error, context.connectionNumber)
            << "N-Event-Report: delivery failed: " << error.what();
    } catch (...) {
        handlerNEventReportLogLine(LogLevel::Error, context.connectionNumber) << "N-Event-Report: delivery failed";
    }
    return DimseStatus::ProcessingFailure;
}
