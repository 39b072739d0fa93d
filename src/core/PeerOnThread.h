#pragma once

#include "core/SharedRoom.h"

#include <string>

// The address of the peer a thread works for while this lives (a DICOM association's task, an
// HTTP request's handling), so that what the work takes from the process's shared rooms (decoded
// pixels) is charged to that address without every route passing it along; with it, how what the
// work keeps at its peer's pace gives way (its connection ended once its peer stalls, see
// PeerPace), where the route has one. Scopes nest: the one before comes back when this goes.
class PeerOnThread {
public:
    explicit PeerOnThread(std::string address, SharedRoom::GiveWay giveWay = {});
    ~PeerOnThread();
    PeerOnThread(const PeerOnThread&) = delete;
    PeerOnThread& operator=(const PeerOnThread&) = delete;

    // The thread's peer; empty when it works for none (the server's own tasks).
    static const std::string& address();
    // The give-way of what is kept for the thread's peer; none: it never gives way.
    static const SharedRoom::GiveWay& giveWay();

private:
    std::string m_before;
    SharedRoom::GiveWay m_giveWayBefore;
};
