#pragma once

#include <QString>

#include <sys/types.h>

// Where a thread of this process waits at this moment, read from /proc without stopping it: the
// call it is in and, for a poll on a loopback TCP connection, what is left unread at either end.
// Bytes the thread sent that its peer has not read mean the peer has not run since (a starved
// database server); an answer unread here means the thread itself waits for a core; nothing
// queued either way means a round trip went missing.
struct ThreadWait {
    QString text;
    // The port of the peer it polls, 0 when it polls no TCP connection.
    quint16 peerPort = 0;
    // Bytes it sent on that connection that the peer has not read yet.
    qint64 unreadAtPeer = 0;

    static ThreadWait of(pid_t thread);
    // The calling thread's id, as /proc/self/task names it.
    static pid_t currentThread();
};
