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

// Sends `count` objects over `associations` parallel associations, one storescu client each: a
// client sends the file again and again as one new study of one series, with a new SOP Instance
// UID every time. The clients run with TCP_NODELAY=1 in their environment.
StoreRunResult runStoreClients(const StorePeer& peer, const QString& file, int associations, int count);
