#pragma once

#include "dicom/records/AETitle.h"
#include "dimse/OutgoingAssociation.h"

#include <QDateTime>
#include <QString>

#include <string>
#include <vector>

// An association this server opens to a known peer for its own requests: every SOP class it may
// send (verification, query/retrieve, storage commitment and the storage classes) is proposed
// with the one transfer syntax the caller names, over TLS when the peer's record says so, with
// the connect and association time-outs of the regional archive settings, whatever the peer.
// Connected at most once; after a failure it is only closed or dropped.
class AssociationUser {
public:
    // What came of one C-ECHO to a peer: success, and the text that says why not.
    struct EchoResult {
        bool answered = false;
        QString message;
    };

    // One C-ECHO over an association of its own; the time-out covers the request and the answer.
    // Failures are told in the result, not logged.
    static EchoResult echo(const AETitle& peer, int timeoutSeconds);

    // A time-out setting in milliseconds as the whole seconds DCMTK takes, rounded up.
    static int secondsRoundedUp(int milliseconds) { return (milliseconds + 999) / 1000; }

    // The SOP classes proposed, with the context ids 1, 3, 5... in this order.
    static const std::vector<std::string>& proposedSopClasses();

    // Ends every association opened without a cancel of its own, at once (a TCP connect within
    // Dicom::OutgoingAssociation::connectTrySeconds), and makes new ones fail at once, until
    // resumeAll(): a stop of the services never waits for a peer that does not answer.
    static void cancelAll();
    static void resumeAll();
    static bool allCancelled();
    // What cancelAll() ends. A received association whose peer is to answer requests of ours (the
    // C-STORE sub-operations of a C-GET) is watched by it too: a stop never waits for that peer
    // either.
    static Dicom::ConnectionCancel& stopCancel();

    // Opens the association; returns at once when it is open already. A time-out of 0 takes the
    // regional archive's association time-out; the TCP connect is limited by the upstream
    // archive's connect time-out. The cancel, when given, ends it from another thread (see
    // Dicom::ConnectionCancel) instead of cancelAll(). A failure is returned, not logged.
    OFCondition connect(const AETitle& peer, const std::string& transferSyntaxUid, int timeoutSeconds = 0,
                        Dicom::ConnectionCancel* cancel = nullptr);
    // Releases the association; a second call does nothing.
    void close();

    bool isConnected() const { return m_association.isOpen(); }
    // The peer record the association was opened with.
    const AETitle& peer() const { return m_peer; }
    // The transfer syntax every context of the open association proposes; empty while closed.
    const std::string& transferSyntax() const { return m_transferSyntax; }
    Dicom::OutgoingAssociation& association() { return m_association; }

    const QDateTime& expiry() const { return m_expiry; }
    void setExpiry(const QDateTime& expiry) { m_expiry = expiry; }

private:
    Dicom::OutgoingAssociation m_association;
    AETitle m_peer;
    std::string m_transferSyntax;
    QDateTime m_expiry;
};
