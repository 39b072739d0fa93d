#pragma once

#include <string>

// The address of the peer a thread works for while this lives (a DICOM association's task, an
// HTTP request's handling), so that what the work takes from the process's shared rooms (decoded
// pixels) is charged to that address without every route passing it along. Scopes nest: the one
// before comes back when this goes.
class PeerOnThread {
public:
    explicit PeerOnThread(std::string address);
    ~PeerOnThread();
    PeerOnThread(const PeerOnThread&) = delete;
    PeerOnThread& operator=(const PeerOnThread&) = delete;

    // The thread's peer; empty when it works for none (the server's own tasks).
    static const std::string& address();

private:
    std::string m_before;
};
