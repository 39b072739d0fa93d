#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QHash>
#include <QString>

#include <mutex>

class StorageCommitmentWaiter;

// The storage commitment transactions this server waits on, by Transaction UID, each with the peer
// the request went to. A report is handed to the waiter only when it comes from that peer (its
// calling AE title and address). One lock covers lookups, delivery and changes: once
// unregisterTransaction returns, no report reaches the waiter any more, so a waiter may end right
// after it. A waiter must not register or unregister from within its delivery.
class StorageCommitmentTransactions {
public:
    // Who the request went to.
    struct Peer {
        QString aeTitle;
        QString address;
    };

    enum class Delivery { Delivered, UnknownTransaction, OtherPeer };

    // Replaces an earlier registration of the same UID.
    void registerTransaction(const QString& transactionUid, const Peer& peer, StorageCommitmentWaiter* waiter);
    // False when the UID was not registered.
    bool unregisterTransaction(const QString& transactionUid);

    Delivery deliver(const QString& transactionUid, const Peer& sender, const T_DIMSE_N_EventReportRQ& request,
                     DcmDataset& report);

private:
    struct Entry {
        Peer peer;
        StorageCommitmentWaiter* waiter;
    };

    std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
};
