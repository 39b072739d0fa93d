#pragma once

#include "TestScu.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"

#include <QString>

#include <memory>
#include <vector>

// A storage commitment requester written with DCMTK: it listens on a free loopback port of its
// own, sends its N-ACTION to the server over an association it opens, and then takes the
// server's association and reads the N-EVENT-REPORT on it, answering success.
class StorageCommitmentScuPeer {
public:
    struct Reference {
        const char* sopClassUid;
        const char* sopInstanceUid;
    };

    // What arrived on the server's association.
    struct Report {
        OFCondition condition;
        QString callingAeTitle;
        Uint16 eventTypeId = 0;
        std::unique_ptr<DcmDataset> dataset;
    };

    explicit StorageCommitmentScuPeer(const QString& aeTitle);
    ~StorageCommitmentScuPeer();
    StorageCommitmentScuPeer(const StorageCommitmentScuPeer&) = delete;
    StorageCommitmentScuPeer& operator=(const StorageCommitmentScuPeer&) = delete;

    bool listening() const { return m_network != nullptr; }
    // Closes the listening port, as a requester that is restarting; listen() opens it again.
    void stopListening();
    bool listen();
    quint16 port() const { return m_port; }

    // Sends the N-ACTION with the data set to the server and returns the status of its response;
    // the association stays open for further requests (scu()).
    Uint16 requestCommitment(quint16 serverPort, const QString& serverTitle, DcmDataset& request);
    // A request data set for the transaction and the references.
    static std::unique_ptr<DcmDataset> requestDataset(const char* transactionUid,
                                                      const std::vector<Reference>& references);

    // Takes the server's next association within the time-out and reads one N-EVENT-REPORT.
    Report receiveReport(int timeoutSeconds);
    // Whether an association request waits, or comes within the time-out.
    bool associationWaiting(int timeoutSeconds = 0);

    TestScu& scu() { return m_scu; }

private:
    OFCondition readReport(T_ASC_Association* association, int timeoutSeconds, Report& report);

    QString m_aeTitle;
    T_ASC_Network* m_network = nullptr;
    quint16 m_port = 0;
    TestScu m_scu;
};
