#pragma once

#include <QHostAddress>
#include <QString>

namespace Http {

// A listening TCP socket bound the way servers bind: with address reuse, so that connections of
// an ended process that linger in the kernel (TIME-WAIT and the like) don't keep a restarted
// server from its port, and with a few more tries while the port is still taken.
class ListeningSocket {
public:
    // How long a taken port is tried again before the bind gives up.
    static constexpr int retryForMs = 5000;

    // The descriptor of a socket listening on the address and port, owned by the caller; -1 with
    // the reason in `error` when it can't be had.
    static int open(const QHostAddress& address, quint16 port, QString& error, int retryMs = retryForMs);
    // Whether open() would succeed now (the socket is closed again at once); port 0 always can.
    static bool isFree(const QHostAddress& address, quint16 port, QString& error, int retryMs = retryForMs);
};

}
