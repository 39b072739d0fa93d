#include "dimse/StorageCommitmentTransactions.h"

#include "dimse/StorageCommitmentWaiter.h"

void StorageCommitmentTransactions::registerTransaction(const QString& transactionUid, const Peer& peer,
                                                        StorageCommitmentWaiter* waiter)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.insert(transactionUid, Entry{peer, waiter});
}

bool StorageCommitmentTransactions::unregisterTransaction(const QString& transactionUid)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.remove(transactionUid) > 0;
}

StorageCommitmentTransactions::Delivery StorageCommitmentTransactions::deliver(const QString& transactionUid,
                                                                               const Peer& sender,
                                                                               const T_DIMSE_N_EventReportRQ& request,
                                                                               DcmDataset& report)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.constFind(transactionUid);
    if (found == m_entries.constEnd())
        return Delivery::UnknownTransaction;
    if (found->peer.aeTitle != sender.aeTitle || found->peer.address != sender.address)
        return Delivery::OtherPeer;
    found->waiter->receiveNEventReport(request, report);
    return Delivery::Delivered;
}
