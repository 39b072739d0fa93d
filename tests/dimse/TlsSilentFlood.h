#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

// TLS clients on a loopback port from loopback addresses, one connection from each listed address
// at a time (an address listed twice holds two), each opened anew at once when the server ends it,
// that stop at a stage of their handshake and then say nothing until the flood stops: peers that
// cost a flood one ClientHello, or one trusted handshake, per connection.
class TlsSilentFlood {
public:
    enum class StopsAfter {
        // The first flight, with no certificate: the server's answer is never read.
        ClientHello,
        // The whole handshake, with the client's certificate, which the server trusts.
        Handshake,
    };

    TlsSilentFlood(quint16 port, const QStringList& addresses, StopsAfter stage, const QString& clientKey,
                   const QString& clientCertificate);
    ~TlsSilentFlood();
    TlsSilentFlood(const TlsSilentFlood&) = delete;
    TlsSilentFlood& operator=(const TlsSilentFlood&) = delete;

    // Stops opening connections and closes those it opened.
    void stop();
    int opened() const { return m_opened; }
    // Connections that got as far as their stage.
    int silent() const { return m_silent; }

private:
    void run(quint16 port, const QStringList& addresses, StopsAfter stage, const QString& clientKey,
             const QString& clientCertificate);

    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_opened{0};
    std::atomic<int> m_silent{0};
    std::thread m_thread;
};
