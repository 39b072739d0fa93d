#pragma once

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

// Opens TCP connections to a loopback port from one loopback address at a steady rate, and keeps
// each open without a word until the server closes it or the flood stops, when it closes them all:
// peers that never begin an association.
class SilentConnectionFlood {
public:
    SilentConnectionFlood(quint16 port, const QString& from, int perSecond);
    ~SilentConnectionFlood();
    SilentConnectionFlood(const SilentConnectionFlood&) = delete;
    SilentConnectionFlood& operator=(const SilentConnectionFlood&) = delete;

    // Raises the test process's open-file limit to at least `count` (within its hard limit): both
    // ends of many connections live in the test's process. False when it could not.
    static bool allowOpenFiles(long count);

    // Stops opening connections and closes those it opened.
    void stop();
    int opened() const { return m_opened; }
    // Connections the server closed (and the flood let go).
    int closedByServer() const { return m_closedByServer; }

private:
    void run(quint16 port, const QString& from, int perSecond);
    bool openOne(quint16 port, const QString& from);
    void dropClosed();

    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_opened{0};
    std::atomic<int> m_closedByServer{0};
    std::vector<int> m_sockets;
    std::thread m_thread;
};
