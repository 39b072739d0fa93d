#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include <chrono>
#include <functional>

namespace Dicom {

// Owns one association received by a listener, from the request to its end. However a received
// association ends, it is closed the same way: an association that is still open is aborted, so the peer learns at
// once that it is over; then the peer gets a short time to close its side before the connection is
// dropped, and the association is destroyed. Where a holder for the connection is given
// (lingerWith), that wait is the holder's, at the cost of the socket alone, and the association
// is destroyed at once: the task and the place it held are free as soon as its last PDU is written.
class IncomingAssociation {
public:
    // Takes the socket of an ended association, to close once its peer has closed or `grace` has
    // passed.
    using Linger = std::function<void(int socket, std::chrono::seconds grace)>;

    // After a release or a rejection, which a peer answers by closing the connection at once.
    static constexpr int closeGraceSeconds = 5;
    // After an abort, which the peer need not answer: long enough for the A-ABORT to reach it.
    static constexpr int abortGraceSeconds = 1;

    IncomingAssociation() = default;
    ~IncomingAssociation();
    IncomingAssociation(IncomingAssociation&& other) noexcept;
    IncomingAssociation& operator=(IncomingAssociation&& other) noexcept;
    IncomingAssociation(const IncomingAssociation&) = delete;
    IncomingAssociation& operator=(const IncomingAssociation&) = delete;

    // What receive() returns for a connection that ended, or brought a PDU of another kind, before
    // any association request: DCMTK reports those as received (having closed the connection, or
    // answered the PDU with an A-ABORT), though no association was asked for.
    static const OFConditionConst withoutRequest;

    // Reads the association request of a connection the server accepted (the socket is DCMTK's
    // from then on), each read waiting up to timeoutSeconds. A failed request is dropped at once.
    OFCondition receive(T_ASC_Network* network, int socket, long maxReceivePduSize, bool secure, int timeoutSeconds);

    T_ASC_Association* get() const { return m_association; }
    // The connection's socket, as the accept hook saw it: an abort stops reading it at once.
    void setSocket(int socket) { m_socket = socket; }
    // Whether the association still has a transport connection to wait on.
    bool isConnected() const;

    void lingerWith(Linger linger) { m_linger = std::move(linger); }
    // Called once the request is answered (accepted or rejected).
    void whenAnswered(std::function<void()> answered) { m_answered = std::move(answered); }
    // Answers the request with A-ASSOCIATE-RJ.
    OFCondition reject(const T_ASC_RejectParameters& parameters);
    OFCondition acknowledge();
    OFCondition acknowledgeRelease();
    OFCondition abort();
    // The peer aborted: nothing is left to tell it.
    void peerAborted()
    {
        m_open = false;
        m_aborted = true;
    }

    // Ends the association now; a second call does nothing.
    void close();

private:
    void destroy(int dropTimeout);
    // A duplicate of the connection's socket for the holder's wait, which outlives DCMTK's close
    // of its own; -1 when there is none to wait on.
    int keepForLinger() const;
    OFCondition answered(const OFCondition& condition);

    T_ASC_Association* m_association = nullptr;
    bool m_open = false;
    bool m_aborted = false;
    int m_socket = -1;
    std::function<void()> m_answered;
    Linger m_linger;
};

}
