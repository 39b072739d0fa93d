#pragma once

#include "dimse/AssociationUser.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

// Keeps associations to the regional archive open between uses, filed by the transfer syntax they
// propose: a caller takes one for the syntax of the object it is about to send (an idle one, the
// most recently returned first, or a new one), sends on it and gives it back. An association given
// back is closed once it has lain idle past its expiry, by a sweep that runs on the pool's thread,
// and at once when the regional archive's settings no longer name the peer it was opened with.
class DicomAssociationPool : public QThread {
public:
    struct Timing {
        int idleExpiryMs = 120000;
        int sweepPeriodMs = 60000;
    };

    explicit DicomAssociationPool(Timing timing);
    ~DicomAssociationPool() override;

    // An association for the caller, or why none could be had.
    struct Acquired {
        std::unique_ptr<AssociationUser> association;
        // Good when an association came, also while the pool is stopping (no association then).
        OFCondition failure;
    };

    // An idle association, or a new one negotiated without holding the pool: a peer slow to
    // answer holds up only the caller that asked for it.
    Acquired getAssociation(E_TransferSyntax transferSyntax);
    // Files the association for reuse; one that is no longer open is dropped.
    void releaseAssociation(std::unique_ptr<AssociationUser> association);

    int idleCount() const;
    // Closes the associations whose expiry has come.
    void closeExpiredAssociations();
    // Asks the thread to stop and waits for it.
    void stop();

protected:
    void run() override;

private:
    // Takes the idle associations that are closed or opened with other settings out of the pool.
    std::vector<std::unique_ptr<AssociationUser>> retireStale(const AETitle& current);
    std::unique_ptr<AssociationUser> takeIdle(E_TransferSyntax transferSyntax);

    const Timing m_timing;
    mutable QMutex m_mutex;
    // Oldest first.
    std::vector<std::unique_ptr<AssociationUser>> m_idle;
    // Set by stop and kept: QThread forgets an interruption request once the thread has ended.
    std::atomic<bool> m_stopping{false};
};
