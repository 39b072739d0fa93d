#pragma once

#include "settings/Hl7HostSettings.h"

#include <QTcpSocket>
#include <QThread>

class Hl7HostWorker;

// An HL7 host served in the benchmark's own process, as the HL7 benchmarks play it: its worker
// listens on a free port, on a thread of its own, until the object is destroyed.
class ServedHl7Host {
public:
    // A 2.5.1 host for the client HIS that takes OMG orders and sends OMG status messages; its
    // port is chosen when it is served.
    static Hl7HostSettings settings();

    explicit ServedHl7Host(Hl7HostSettings host);
    ~ServedHl7Host();
    ServedHl7Host(const ServedHl7Host&) = delete;
    ServedHl7Host& operator=(const ServedHl7Host&) = delete;

    quint16 port() const { return m_host.port; }
    // Connects the socket to the host; false, with a line on stdout, when it cannot.
    bool connect(QTcpSocket& socket) const;

private:
    Hl7HostSettings m_host;
    QThread m_thread;
    Hl7HostWorker* m_worker;
};
