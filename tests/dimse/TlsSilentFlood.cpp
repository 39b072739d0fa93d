/*
 * Keeps one TLS connection per local address open and silent against a loopback of rounds on a
 * thread of its own. Each round opens a connection for every client that has none or whose server
 * side has ended it, and takes it to the chosen stage, after a ClientHello or after the whole
 * handshake. Opened connections and those that reached the stage are counted separately. The
 * sockets and SSL objects belong to the thread, which closes them once m_stopping ends its loop.
 */
#include "TlsSilentFlood.h"

#include "SilentConnectionFlood.h"

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

Context clientContext(TlsSilentFlood::StopsAfter stage, const QString& key, const QString& certificate)
{
    Context context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    // A client certificate is sent only in answer to the server, so a client that stops after its
    // ClientHello needs none.
    if (context && stage == TlsSilentFlood::StopsAfter::Handshake) {
        SSL_CTX_use_certificate_file(context.get(), certificate.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context.get(), key.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
    }
    return context;
}

// Whether the server ended the connection; what else it sent (its handshake messages, its session
// tickets) is read and dropped.
bool endedByServer(int socket)
{
    pollfd watched{socket, POLLIN | POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) <= 0)
        return false;
    char bytes[4096];
    ssize_t read = 0;
    // Read past OpenSSL, so client.ssl cannot go on with this connection afterwards. The loop
    // empties the buffer, since an end of the connection shows only behind the data.
    while ((read = ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) { }
    return read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

struct Client {
    QString from;
    int socket = -1;
    SSL* ssl = nullptr;

    void close()
    {
        // SSL_set_fd leaves the socket with the caller, so SSL_free does not close it.
        if (ssl != nullptr)
            SSL_free(ssl);
        if (socket >= 0)
            ::close(socket);
        ssl = nullptr;
        socket = -1;
    }
};

// A stalled ClientHello goes out at once, the connect returning for the server's answer; a
// handshake is waited for (the server may be slow to accept), a few seconds at most.
bool reachStage(Client& client, SSL_CTX* context, TlsSilentFlood::StopsAfter stage)
{
    client.ssl = SSL_new(context);
    if (client.ssl == nullptr || SSL_set_fd(client.ssl, client.socket) != 1)
        return false;
    if (stage == TlsSilentFlood::StopsAfter::ClientHello) {
        ::fcntl(client.socket, F_SETFL, ::fcntl(client.socket, F_GETFL) | O_NONBLOCK);
        const int connected = SSL_connect(client.ssl);
        // Wanting to read means that the ClientHello is written and the server's answer is due.
        return connected <= 0 && SSL_get_error(client.ssl, connected) == SSL_ERROR_WANT_READ;
    }
    const timeval wait{3, 0};
    ::setsockopt(client.socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return SSL_connect(client.ssl) == 1;
}

}

// The lambda copies the arguments, so the caller's may go. The thread starts during
// initialisation, so members that run uses must be declared before m_thread.
TlsSilentFlood::TlsSilentFlood(quint16 port, const QStringList& addresses, StopsAfter stage, const QString& clientKey,
                               const QString& clientCertificate)
    : m_thread([=] { run(port, addresses, stage, clientKey, clientCertificate); })
{
}

TlsSilentFlood::~TlsSilentFlood()
{
    stop();
}

void TlsSilentFlood::stop()
{
    // Set before the join, which would otherwise never return. A second call, as from the
    // destructor, finds nothing to join.
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

void TlsSilentFlood::run(quint16 port, const QStringList& addresses, StopsAfter stage, const QString& clientKey,
                         const QString& clientCertificate)
{
    // OpenSSL writes to connections the server may have closed: the write fails rather than ending
    // the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocks the signal for this thread only, which is enough because SIGPIPE goes to the thread
    // that wrote.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const Context context = clientContext(stage, clientKey, clientCertificate);
    std::vector<Client> clients;
    for (const QString& from : addresses)
        clients.push_back({from});
    // Without a context the loop is never entered and both counters stay as they are.
    while (!m_stopping && context) {
        for (Client& client : clients) {
            if (m_stopping)
                break;
            if (client.socket >= 0 && !endedByServer(client.socket))
                continue;
            client.close();
            // A failed opening leaves the socket negative, so the next round tries this client
            // again.
            client.socket = SilentConnectionFlood::openOne(port, client.from);
            if (client.socket < 0)
                continue;
            ++m_opened;
            if (reachStage(client, context.get(), stage))
                ++m_silent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (Client& client : clients)
        client.close();
}
