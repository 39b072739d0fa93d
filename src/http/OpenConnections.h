#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

namespace Http {

// The open connections of one server, in all and per client address. The server counts each in
// when it accepts it (on its own thread); the connection counts itself out when it goes (on its
// worker thread). One address may hold only a share of the server's connections, so that one
// client, however many connections it opens and keeps, leaves room for the others.
class OpenConnections {
public:
    enum class Admission { Admitted, ServerFull, AddressFull };

    // The share of one address is at most half the server's limit.
    OpenConnections(int maxConnections, int maxPerAddress);

    // Counts a connection from the address in, unless the server or the address holds its limit.
    // An empty address (a trusted proxy, which speaks for many clients) counts toward the
    // server's limit only.
    Admission admit(const QString& address);
    void release(const QString& address);
    int total() const;
    int maxPerAddress() const { return m_maxPerAddress; }

private:
    const int m_maxConnections;
    const int m_maxPerAddress;
    mutable QMutex m_mutex;
    int m_total = 0;
    QHash<QString, int> m_perAddress;
};

}
