#pragma once

#include <QtGlobal>

// A loopback port whose connects hang: it listens with a queue of one that a connection of its
// own fills and never accepts, so the kernel drops every further connection request unanswered,
// as with a peer behind a firewall that drops packets. A connect to it ends only at its caller's
// time-out.
class HangingListener {
public:
    HangingListener();
    ~HangingListener();
    HangingListener(const HangingListener&) = delete;
    HangingListener& operator=(const HangingListener&) = delete;

    // Whether the port is set up and a trial connect got no answer.
    bool hanging() const { return m_hanging; }
    quint16 port() const { return m_port; }
    // Connects to the port that are still waiting for an answer, as the kernel lists them.
    int waitingConnects() const;

private:
    bool fillQueue();

    int m_listener = -1;
    int m_queued = -1;
    quint16 m_port = 0;
    bool m_hanging = false;
};
