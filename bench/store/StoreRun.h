#pragma once

#include <QString>
#include <QStringList>

// The peer the objects are sent to.
struct StorePeer {
    QString host;
    quint16 port = 0;
    QString calledAeTitle;
    QString callingAeTitle;
};

struct StoreRunResult {
    bool allSent = false;
    double seconds = 0;
    qint64 bytes = 0;
    QStringList errors;
};

// Sends `count` objects over `files.size()` parallel associations, one storescu client per file:
// each client sends its file again and again with a new SOP Instance UID every time. The clients
// run with TCP_NODELAY=1 in their environment.
StoreRunResult runStoreClients(const StorePeer& peer, const QStringList& files, int count);
