#pragma once

#include "dimse/transport/SocketDuplicate.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <map>
#include <mutex>

namespace Dicom {

// Lets another thread end the associations given it (outgoing ones through
// OutgoingAssociation::Request, those a listener serves through watch()), at once and for good: after cancel(), every
// wait of theirs for what the peer sends (its part of a TLS handshake, the answer to the association request, a
// response, the answer to a release) ends as if the peer had closed, and no new request is made; a TCP connect still
// under way ends within OutgoingAssociation::connectTrySeconds.
//
// Each connection is watched through a duplicate of its socket (SocketDuplicate) that stays open
// until the association lets go of it.
class ConnectionCancel {
public:
    // Outlives every association given it.
    ConnectionCancel() = default;
    ConnectionCancel(const ConnectionCancel&) = delete;
    ConnectionCancel& operator=(const ConnectionCancel&) = delete;

    void cancel();
    // After a cancel: ends the watched connections both ways, so that a write waiting for its peer
    // to take its bytes fails at once too.
    void end();
    // Lets new associations be made again after a cancel; those it ended stay ended.
    void resume();
    bool cancelled() const;

    // Watches the socket of a connection just made (shutting its reading down at once after a
    // cancel); returns what unwatch() takes, -1 when the socket cannot be watched.
    int watch(DcmNativeSocketType socket);
    // The same for the connection of an association, ours or a peer's; -1 when it has none.
    int watch(T_ASC_Association* association);
    // Ends watching; does nothing for -1.
    void unwatch(int watched);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    // By the descriptor of each duplicate, which stands for it in unwatch().
    std::map<int, SocketDuplicate> m_watched;
};

}
