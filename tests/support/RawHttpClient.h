#pragma once

#include "http/Headers.h"

#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <optional>

// One answer as it came over the wire.
struct RawAnswer {
    int status = 0;
    QByteArray head;  // status line and header lines
    Http::Headers headers;
    QByteArray body;
};

// A plain TCP client on the test's thread, with blocking reads under deadlines: for what curl
// can't show (pipelining, requests cut into pieces, malformed bytes, closing).
class RawHttpClient {
public:
    // Connects from the loopback address given (127.0.0.x stand for distinct clients).
    explicit RawHttpClient(quint16 port, const QHostAddress& from = QHostAddress::LocalHost);

    // A GET request of the target with the header lines given ("Name: value"), for this client's
    // server as its Host.
    QByteArray getRequest(const QString& target, const QStringList& headerLines = {}) const;

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // False when the server no longer takes bytes.
    bool send(const QByteArray& bytes);
    // Sends a request and reads its answer.
    std::optional<RawAnswer> ask(const QByteArray& request);
    // Reads one answer, its body by Content-Length; nothing at the deadline or when the server closed.
    std::optional<RawAnswer> read(int timeoutMs = 10000) { return readAnswer(timeoutMs, true); }
    // Reads the answer to a HEAD request: its Content-Length announces a body that does not come.
    std::optional<RawAnswer> readHead(int timeoutMs = 10000) { return readAnswer(timeoutMs, false); }
    // Reads one answer and all that follows until the server closes the connection: its body is
    // every byte after the head, chunked coding removed. Nothing when the server keeps the
    // connection open past the deadline.
    std::optional<RawAnswer> readToClose(int timeoutMs = 10000);
    // The same at a link's pace while `paced` says so (at most `bytesPerTick` taken from the
    // connection every `tick`, none for a stalled client, the rest left to TCP), then at once.
    std::optional<RawAnswer> readToCloseAt(qint64 bytesPerTick, std::chrono::milliseconds tick,
                                           const std::function<bool()>& paced, int timeoutMs);
    // Sends the request and at once shuts down sending, as nc -N does; then readToClose.
    std::optional<RawAnswer> askThenEndInput(const QByteArray& request, int timeoutMs = 10000);
    // True when the server closed the connection before the deadline, having sent nothing more.
    bool closedByServer(int timeoutMs = 10000);
    // True when nothing arrives for the time given.
    bool staysSilent(int milliseconds);
    void shutdownSending();

private:
    std::optional<RawAnswer> readAnswer(int timeoutMs, bool withBody);
    bool fill(int timeoutMs);
    // Reads until the server closes the connection; false at the deadline.
    bool readUntilClosed(int timeoutMs);
    // The answer received whole once the server closed, its chunked coding removed.
    std::optional<RawAnswer> answerToClose(bool closed);

    quint16 m_port;
    QTcpSocket m_socket;
    QByteArray m_received;
};
