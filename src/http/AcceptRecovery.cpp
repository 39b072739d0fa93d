/*
 * Keeps a TCP server accepting after a failed accept, which makes Qt pause it. Each failure is
 * reported first, then accepting resumes after a pause.
 */
#include "http/AcceptRecovery.h"

#include "core/ProcessStop.h"

#include <QTcpServer>
#include <QTimer>

namespace Http {

namespace {

// Without a pause, a lasting cause such as exhausted descriptors would fail again at once in a
// tight loop.
constexpr int acceptRetryPauseMs = 100;

}  // namespace

void resumeAcceptingAfterFailures(QTcpServer& server, std::function<void(QAbstractSocket::SocketError)> failed)
{
    QObject::connect(&server, &QTcpServer::acceptError, &server,
                     [&server, failed = std::move(failed)](QAbstractSocket::SocketError error) {
                         // A stop shut the listening socket: it stays paused until closed.
                         if (ProcessStop::begun())
                             return;
                         failed(error);
                         // The server is the timer's context, so destroying it cancels the call;
                         // it may also have been closed meanwhile, hence the listening check.
                         QTimer::singleShot(acceptRetryPauseMs, &server, [&server] {
                             if (server.isListening())
                                 server.resumeAccepting();
                         });
                     });
}

}
