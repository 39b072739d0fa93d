#pragma once

#include "dimse/DicomNetwork.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Dicom {

class ConnectionCancel;

// One association this program opens to another application entity, with a requestor network of
// its own (Nagle's algorithm off, TLS when asked for). However it ends, it ends in one place:
// released while it is established (aborted when asked to, or when the release fails), then
// destroyed with its network. Move-only; the destructor releases and never throws.
class OutgoingAssociation {
public:
    // The longest single wait for a TCP connect: a longer connect time-out is made of several
    // tries, a cancel being seen between two.
    static constexpr int connectTrySeconds = 2;

    struct PresentationContext {
        std::string abstractSyntax;
        // In order of preference.
        std::vector<std::string> transferSyntaxes;
    };

    // Our key and certificate, and the certificates the peer's certificate must verify against.
    struct Tls {
        QString privateKeyPath;
        QString certificatePath;
        QStringList trustedCertificateFiles;
    };

    struct Request {
        QString callingAeTitle;
        QString calledAeTitle;
        QString host;
        quint16 port = 0;
        // Proposed with the context ids 1, 3, 5... in this order.
        std::vector<PresentationContext> contexts;
        std::optional<Tls> tls;
        // How long the association request, the release and each awaited response may take.
        int timeoutSeconds = 30;
        // How long the TCP connect may take; negative waits until it is made or fails.
        int connectTimeoutSeconds = -1;
        // Ends the request and the association from another thread; none when null.
        ConnectionCancel* cancel = nullptr;
        // The largest PDU we take from the peer.
        Uint32 maxReceivePdu = ASC_DEFAULTMAXPDU;
    };

    // One C-STORE of a data set, in the transfer syntax of the accepted context.
    struct StoreItem {
        std::string sopClassUid;
        std::string sopInstanceUid;
        DcmDataset* dataset = nullptr;
        // The C-MOVE this store serves; empty for none.
        std::string moveOriginatorAeTitle;
        DIC_US moveOriginatorMessageId = 0;
        // How long the response may take; 0 takes the association's time-out.
        int timeoutSeconds = 0;
    };

    // What came of one request: how the exchange went, the status of the final response when one
    // arrived, and how many pending responses came before it.
    struct Outcome {
        OFCondition condition;
        std::optional<Uint16> status;
        int pendingResponses = 0;
    };

    OutgoingAssociation() = default;
    ~OutgoingAssociation();
    OutgoingAssociation(OutgoingAssociation&& other) noexcept;
    OutgoingAssociation& operator=(OutgoingAssociation&& other) noexcept;
    OutgoingAssociation(const OutgoingAssociation&) = delete;
    OutgoingAssociation& operator=(const OutgoingAssociation&) = delete;

    // Ends the association held so far, then requests a new one. After a failed request nothing
    // is held.
    OFCondition open(const Request& request);

    bool isOpen() const { return m_established; }
    T_ASC_Association* get() const { return m_association; }

    // The id of the context the peer accepted for the abstract syntax; 0 when it accepted none.
    T_ASC_PresentationContextID acceptedContext(const char* abstractSyntax) const;
    // The transfer syntax the peer accepted for the abstract syntax; empty when it accepted none.
    std::string acceptedTransferSyntax(const char* abstractSyntax) const;
    // The message id of the next request; only while open.
    DIC_US nextMessageId() { return m_association->nextMsgID++; }
    // How DIMSE calls on the association wait for the peer: never longer than the request's
    // time-out, when it has one.
    T_DIMSE_BlockingMode blockMode() const { return blockModeFor(m_timeoutSeconds); }
    int timeoutSeconds() const { return m_timeoutSeconds; }
    // Whether the request's cancel has ended it: a wait of the caller's own may stop too.
    bool cancelled() const;

    // One C-ECHO on the accepted Verification context.
    Outcome echo();
    // One C-FIND with the identifier on the accepted context of the abstract syntax; the pending
    // responses are counted, their identifiers dropped.
    Outcome find(const char* abstractSyntax, DcmDataset& identifier);
    // One C-STORE on the accepted context of the item's SOP class. The work, when given, runs once
    // the request has gone out and before its response is read: what the sender can do while the
    // peer stores.
    Outcome store(const StoreItem& item, const std::function<void()>& whileStored = {});

    // One N-EVENT-REPORT with the data set on the accepted context of the SOP class.
    Outcome eventReport(const char* sopClassUid, const char* sopInstanceUid, DIC_US eventTypeId, DcmDataset& dataset);

    // Ends the association now and tells how its release went; a second call does nothing.
    OFCondition release();
    OFCondition abort();
    // Ends the association after an exchange: released when the exchange went well, aborted when
    // it failed (a peer that timed out is not waited on once more for the release).
    OFCondition endAfter(const OFCondition& exchange) { return exchange.good() ? release() : abort(); }

private:
    enum class Ending { Release, Abort };

    OFCondition initializeNetwork(const Request& request);
    // Tries the request again while only its TCP connect timed out, within the request's connect
    // time-out, unless cancelled.
    OFCondition requestWithinConnectTimeout(const Request& request);
    OFCondition requestAssociation(const Request& request, int connectSeconds);
    // Destroys what DCMTK holds of the association (closing its connection) and stops watching it.
    void destroyAssociation();
    OFCondition end(Ending ending);
    static T_DIMSE_BlockingMode blockModeFor(int timeoutSeconds);
    // The response to the request of the message id, which must be of the command; its status
    // when it is.
    Outcome receiveResponse(T_DIMSE_Command command, DIC_US messageId, int timeoutSeconds);
    // acceptedContext, remembered per abstract syntax: a move stores many objects of one class,
    // and DCMTK's search walks every proposed context.
    T_ASC_PresentationContextID storeContext(const std::string& sopClassUid);

    DicomNetwork m_network;
    T_ASC_Association* m_association = nullptr;
    bool m_established = false;
    int m_timeoutSeconds = 0;
    ConnectionCancel* m_cancel = nullptr;
    // The connection as the cancel watches it; -1 for none.
    int m_watchedSocket = -1;
    std::unordered_map<std::string, T_ASC_PresentationContextID> m_storeContexts;
};

}
