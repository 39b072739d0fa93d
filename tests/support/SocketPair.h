#pragma once

// A connected pair of local sockets whose one end stands for a connection waiting in an admission
// room: once it gives way, the room shuts it down and it reads its end at once.
class SocketPair {
public:
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int waiting() const { return m_ends[0]; }
    bool shutDown() const;
    // Sends bytes from the other end: they wait unread at the waiting end.
    bool sendToWaiting(int bytes) const;
    // Sends bytes from the waiting end: they wait unread at the other end.
    bool sendFromWaiting(int bytes) const;

private:
    int m_ends[2] = {-1, -1};
};
