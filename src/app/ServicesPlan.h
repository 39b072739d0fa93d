#pragma once

#include <QtGlobal>

// Which network services the stored settings switch on, and their ports, read once per start.
// Ports are cut to 16 bits.
struct ServicesPlan {
    struct Service {
        bool enabled = false;
        quint16 port = 0;
    };

    quint16 httpPort = 0;
    Service dicomWeb;
    Service worklist;
    Service ups;
    Service store;
    Service worklistTls;
    Service storeTls;
    bool exchangeEnabled = false;

    static ServicesPlan fromSettings();
};
