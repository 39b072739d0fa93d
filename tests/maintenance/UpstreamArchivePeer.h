#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QMutex>

#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The regional archive as the upload task meets it, written with DCMTK: on a free loopback port it
// takes any number of associations at once, each on a thread of its own, stores what C-STORE
// brings (keeping only the UID and the transfer syntax of its context) and answers storage
// commitment on the request's association.
class UpstreamArchivePeer {
public:
    struct Behaviour {
        bool rejectAssociations = false;
        // The transfer syntaxes accepted for the storage classes; none: no storage context.
        std::vector<std::string> storageSyntaxes;
        Uint16 storeStatus = STATUS_Success;
        // Aborts the association when a C-STORE arrives, as a dropped network would.
        bool abortOnStore = false;
        // How many of the requested instances the report commits, the first ones.
        int committed = INT_MAX;
        // Without: the N-ACTION is answered, but no report follows.
        bool reports = true;
        // Runs on the peer's thread when the first object has arrived, before it is answered.
        std::function<void()> onFirstStore;
    };

    struct Received {
        std::string sopInstanceUid;
        std::string transferSyntax;
    };

    explicit UpstreamArchivePeer(Behaviour behaviour);
    // Stops taking associations and waits for the open ones to end.
    ~UpstreamArchivePeer();
    UpstreamArchivePeer(const UpstreamArchivePeer&) = delete;
    UpstreamArchivePeer& operator=(const UpstreamArchivePeer&) = delete;

    bool listening() const { return m_network != nullptr; }
    quint16 port() const { return m_port; }
    std::vector<Received> received() const;
    int commitmentRequests() const { return m_commitmentRequests.load(); }

private:
    void acceptLoop();
    void accept(T_ASC_Association* association);
    void serve(T_ASC_Association* association);
    // False when the association is to end.
    bool answerStore(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                     const T_DIMSE_C_StoreRQ& request);
    void answerAction(T_ASC_Association* association, T_ASC_PresentationContextID contextId,
                      const T_DIMSE_N_ActionRQ& request);

    Behaviour m_behaviour;
    T_ASC_Network* m_network = nullptr;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_commitmentRequests{0};
    mutable QMutex m_mutex;
    std::vector<Received> m_received;
    std::vector<std::thread> m_associations;
    std::thread m_acceptor;
};
