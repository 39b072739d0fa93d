#pragma once

#include <atomic>

class QTcpSocket;

// How long the blocking HTTP client may wait on its socket and what stops it early. A wait gives
// up when the peer has shown no progress for the time-out, when the connection is gone, or as
// soon as the cancel flag is raised (it is looked at every few milliseconds), so that a peer that
// keeps the connection open without answering never holds the calling thread for long.
class HttpClientWait {
public:
    static constexpr int defaultTimeoutMs = 30000;

    explicit HttpClientWait(const std::atomic_bool* cancel = nullptr, int timeoutMs = defaultTimeoutMs)
        : m_cancel(cancel), m_timeoutMs(timeoutMs)
    {
    }

    bool canceled() const { return m_cancel && m_cancel->load(); }
    // Until the socket is connected.
    bool forConnected(QTcpSocket& socket) const;
    // Until the socket has bytes to read.
    bool forData(QTcpSocket& socket) const;
    // Until every byte handed to the socket has gone out; the time-out counts from the last progress.
    bool forWritten(QTcpSocket& socket) const;

private:
    const std::atomic_bool* m_cancel;
    int m_timeoutMs;
};
