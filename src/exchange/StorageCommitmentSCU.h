#pragma once

#include "dimse/StorageCommitmentWaiter.h"
#include "exchange/StorageCommitmentResult.h"

#include "dicom/records/AETitle.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <optional>

class StorageCommitmentTransactions;
namespace Dicom {
class OutgoingAssociation;
}

// Asks the regional archive (Storage Commitment Push Model) whether it has taken responsibility
// for instances this server sent it, and waits for its report. The N-ACTION goes over an
// association of its own; the report may come back on that same association or on one the
// archive opens to our store service (then StorageCommitmentTransactions hands it over, and only
// when it comes from the archive's title and address). Every wait is bounded: the N-ACTION
// response by the regional connection time-out, the report by the commitment interval. One object
// serves one request.
class StorageCommitmentSCU : public StorageCommitmentWaiter {
public:
    // Reports that come over our store service reach this object through `transactions`.
    StorageCommitmentSCU(const AETitle& peer, StorageCommitmentTransactions& transactions);
    ~StorageCommitmentSCU() override;
    StorageCommitmentSCU(const StorageCommitmentSCU&) = delete;
    StorageCommitmentSCU& operator=(const StorageCommitmentSCU&) = delete;

    // SOP Instance UID -> SOP Class UID. Good only when a report committed every instance;
    // otherwise the condition of the failing step. Blocks the calling thread.
    OFCondition execute(const QMap<QString, QString>& instances);

    // A report that came over our store service.
    void receiveNEventReport(const T_DIMSE_N_EventReportRQ& request, DcmDataset& report) override;

private:
    OFCondition sendNAction(Dicom::OutgoingAssociation& association, const QMap<QString, QString>& instances);
    OFCondition receiveNActionResponse(Dicom::OutgoingAssociation& association);
    // Waits for the report until the interval ends, reading our own association meanwhile.
    void waitForReport(Dicom::OutgoingAssociation& association);
    // Reads one command of our own association within the deadline: the N-ACTION response (its
    // status into `responseStatus`) or a report. False when nothing came.
    OFCondition readOwnAssociation(Dicom::OutgoingAssociation& association, const QDeadlineTimer& deadline,
                                   std::optional<Uint16>& responseStatus);
    OFCondition answerOwnReport(Dicom::OutgoingAssociation& association, T_DIMSE_Message& request,
                                T_ASC_PresentationContextID contextId);
    void take(Uint16 eventTypeId, DcmDataset& report);
    bool reported();
    void unregister();

    AETitle m_peer;
    StorageCommitmentTransactions& m_transactions;
    QString m_transactionUid;
    bool m_registered = false;
    QMutex m_mutex;
    QWaitCondition m_reportArrived;
    StorageCommitmentResult m_result;
};
