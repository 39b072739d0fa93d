#pragma once

#include "dimse/transport/ArrivedConnection.h"
#include "dimse/transport/RequestArrival.h"

#include "core/AdmissionRoom.h"
#include "core/ThrottledCount.h"

#include <QString>

#include <chrono>
#include <string>

namespace Dicom {

// The lines a port's poller writes about the connections that wait for their association request:
// each reason at most once a second, with the count held back (a flood causes them one each).
// Thread-safe.
class RequestWaitLog {
public:
    explicit RequestWaitLog(const QString& serviceName) : m_serviceName(serviceName) { }

    // On a TLS port, foreign first bytes begin no TLS handshake.
    void setTls(bool tls) { m_tls = tls; }

    void addressWaitingFull(const std::string& address, int share);
    void roomFull(const std::string& address);
    void silent(const std::string& address, std::chrono::seconds timeout);
    // A connection whose wait ended without a whole request; a peer that closed without a word is
    // not told.
    void withoutRequest(const ArrivedConnection& connection, const RequestArrival& arrival);
    // A request that began and will not come whole; `halfway` tells why.
    void notWhole(const ArrivedConnection& connection, const QString& halfway);
    // An ended association that waited for its peer to close is not told: it lost nothing.
    void gaveWay(const AdmissionRoom::GaveWay& gone, const std::string& newcomer);
    void acceptFailed(int error);

private:
    void tlsEnded(const ArrivedConnection& connection);
    void foreign(const ArrivedConnection& connection);

    const QString m_serviceName;
    bool m_tls = false;
    ThrottledCount m_closedAddressWaitingFull;
    ThrottledCount m_closedRoomFull;
    ThrottledCount m_closedToMakeRoom;
    ThrottledCount m_closedSilent;
    ThrottledCount m_notWhole;
    ThrottledCount m_headRefused;
    ThrottledCount m_foreign;
    ThrottledCount m_handshakeFailed;
    ThrottledCount m_endedWithoutRequest;
    ThrottledCount m_acceptFailed;
};

}
