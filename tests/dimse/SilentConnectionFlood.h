#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Opens TCP connections to a loopback port from loopback addresses, and keeps each open without a
// word (or after the first bytes of a request, which it never finishes) until the server closes
// it or the flood stops, when it closes them all: peers that never begin an association, or stall.
// A reconnecting flood may also send whole requests, to have them answered.
class SilentConnectionFlood {
public:
    // How each connection of a reconnecting flood ends.
    enum class Ending {
        // Closed when due, and opened anew at once then and when the server closes it.
        Held,
        // Ended (FIN) once its bytes are sent, the next opened when due.
        WhenSent,
        // Closed once the server answered (its answer read) or closed it, the next opened when due
        // after that.
        WhenAnswered,
        // Its answer read and the connection held, as a peer that never closes: opened anew at once
        // when the server closes it.
        HeldPastItsAnswer,
    };
    // What each connection of a reconnecting flood sends once connected.
    struct Conduct {
        QByteArray bytes;
        // Of them at once; the rest `bytesEach` at a time, `byteEvery` apart.
        int atOnce = -1;
        std::chrono::milliseconds byteEvery{0};
        Ending ending = Ending::Held;
        int bytesEach = 1;
        // Each connection is due `reopenEvery` and up to this much more (at random) after its own
        // open, rather than on the flood's schedule.
        std::chrono::milliseconds lifeVariesBy{0};
    };

    // From one address at a steady rate, each connection kept.
    SilentConnectionFlood(quint16 port, const QString& from, int perSecond);
    // One connection from each address at a time (an address listed twice holds two), closed and
    // opened anew every `reopenEvery` (the addresses in turn, spread over it), and at once when the
    // server closes it; each sends `firstBytes` once connected.
    SilentConnectionFlood(quint16 port, const QStringList& addresses, std::chrono::milliseconds reopenEvery,
                          const QByteArray& firstBytes = QByteArray());
    SilentConnectionFlood(quint16 port, const QStringList& addresses, std::chrono::milliseconds reopenEvery,
                          const Conduct& conduct);
    // `perAddress` connections from each address, opened once (the addresses in turn) and kept.
    SilentConnectionFlood(quint16 port, const QStringList& addresses, int perAddress);
    ~SilentConnectionFlood();
    SilentConnectionFlood(const SilentConnectionFlood&) = delete;
    SilentConnectionFlood& operator=(const SilentConnectionFlood&) = delete;

    // Raises the test process's open-file limit to at least `count` (within its hard limit): both
    // ends of many connections live in the test's process. False when it could not.
    static bool allowOpenFiles(long count);
    // A connection to the loopback port from the address, connected whether or not the server
    // has accepted it yet: its socket, -1 when it failed.
    static int openOne(quint16 port, const QString& from);

    // Stops opening connections and closes those it opened.
    void stop();
    int opened() const { return m_opened; }
    // A flood opened once has tried every connection.
    bool holding() const { return m_holding; }
    // Connections the server closed (and the flood let go).
    int closedByServer() const { return m_closedByServer; }

private:
    void run(quint16 port, const QString& from, int perSecond);
    void hold(quint16 port, const QStringList& addresses, int perAddress);
    void reconnect(quint16 port, const QStringList& addresses, std::chrono::milliseconds reopenEvery,
                   const Conduct& conduct);
    void dropClosed();

    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_opened{0};
    std::atomic<bool> m_holding{false};
    std::atomic<int> m_closedByServer{0};
    std::vector<int> m_sockets;
    std::thread m_thread;
};
