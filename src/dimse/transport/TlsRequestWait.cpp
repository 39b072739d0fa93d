/*
 * Tells how far a TLS connection's request has come, in two stages: the first record is looked at
 * on the bare socket, then a session is made and each further call advances it.
 */
#include "dimse/transport/TlsRequestWait.h"

#include "dimse/transport/TlsSession.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

namespace Dicom {

TlsRequestWait::TlsRequestWait(SSL_CTX* context)
    : m_context(context),
      m_workers(std::make_unique<HandshakeWorkers>(std::min(maxHandshakeWorkers, std::thread::hardware_concurrency())))
{
}

RequestArrival TlsRequestWait::arrival(WaitingConnection& waiting, bool& ended, AdmissionRoom& room) const
{
    ArrivedConnection& connection = waiting.connection;
    if (connection.tls == nullptr) {
        const RequestArrival first = RequestArrival::of(connection.socket, RequestArrival::Expected::TlsRecord);
        // Until its first record is whole and accepted, a peer costs no OpenSSL session.
        if (!first.whole || first.refused || first.foreign)
            return first;
        connection.tls = TlsSession::begin(m_context, connection.socket, waiting.holder(room));
        if (connection.tls == nullptr) {
            ended = true;
            return {first.received, false};
        }
    }
    const TlsSession::Progress progress = connection.tls->advance();
    ended = progress.ended;
    const std::string& decrypted = connection.tls->decrypted();
    RequestArrival request
        = RequestArrival::ofDecrypted(reinterpret_cast<const unsigned char*>(decrypted.data()), decrypted.size());
    // Restates the decrypted counts in socket bytes: with 100 of 300 decrypted and 2000 read from
    // the socket, 200 are to come, so announced becomes 2200 and received 2000. An announced of 0
    // stays 0.
    const std::size_t toCome = request.announced > request.received ? request.announced - request.received : 0;
    request.announced = request.announced == 0 ? 0 : progress.received + toCome;
    request.received = progress.received;
    return request;
}

void TlsRequestWait::onWorker(std::function<void()> job)
{
    if (m_workers != nullptr)
        m_workers->run(std::move(job));
}

}
