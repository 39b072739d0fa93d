#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>

// A TCP relay on loopback as socat or a load balancer in TCP mode plays one: each connection to its
// port gets a connection of its own to the target port, and bytes pass both ways. The end of one
// side passes on to the other as a half-close a few milliseconds later, the time a relay takes to
// see it under load; both sides close once both ends have passed, a write to a side fails (its
// client gone), or half a second after the first end, as socat's default time-out has it.
class TcpRelay {
public:
    explicit TcpRelay(quint16 target);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // 0 when the relay could not listen.
    quint16 port() const { return m_port; }
    // Writes of the target's that came once their client had ended: on a busy machine the relay
    // passes a client's end on late, and the target may take such a write for one read.
    int writesForEndedClients() const { return m_writesForEndedClients; }

private:
    void run();

    const quint16 m_target;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_writesForEndedClients{0};
    std::thread m_thread;
};
