#pragma once

#include <QAbstractSocket>

#include <functional>

class QTcpServer;

namespace Http {

// Qt stops accepting on a listening socket for good once an accept fails for lack of descriptors
// or memory, which would leave the port deaf after a brief shortage: the server accepts again a
// tenth of a second later. `failed` is told of each failure (to log it under the caller's name).
void resumeAcceptingAfterFailures(QTcpServer& server, std::function<void(QAbstractSocket::SocketError)> failed);

}
