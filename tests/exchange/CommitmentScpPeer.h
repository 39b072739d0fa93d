#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>

#include <thread>

// A storage commitment SCP written with DCMTK, standing for the regional archive: on a thread of
// its own it takes one association on a free loopback port, answers the N-ACTION with success and
// then reports as it was told, over an association of its own to the store service or over the
// request's association, or never.
class CommitmentScpPeer {
public:
    enum class Reporting {
        AllCommitted,
        // The first instance committed, the others failed.
        Partial,
        OnRequestAssociation,
        Never,
    };

    // The store service the separate reports go to, and the title they come from.
    struct StoreService {
        quint16 port = 0;
        QString calledTitle;
        QString callingTitle;
    };

    CommitmentScpPeer(const QString& aeTitle, Reporting reporting, const StoreService& storeService);
    // Waits for the association to end.
    ~CommitmentScpPeer();
    CommitmentScpPeer(const CommitmentScpPeer&) = delete;
    CommitmentScpPeer& operator=(const CommitmentScpPeer&) = delete;

    bool listening() const { return m_network != nullptr; }
    quint16 port() const { return m_port; }

private:
    void serve();
    OFCondition answerRequest(T_ASC_Association* association);
    OFCondition reportOnOwnAssociation(DcmDataset& report) const;

    QString m_aeTitle;
    Reporting m_reporting;
    StoreService m_storeService;
    T_ASC_Network* m_network = nullptr;
    quint16 m_port = 0;
    std::thread m_thread;
};
