#pragma once

#include <QString>
#include <QtGlobal>

namespace Http {

// What one server allows its connections, so that slow, idle or many clients can't hold the
// descriptors, threads and memory that the rest of the program needs.
struct ConnectionLimits {
    // A connection with no request under way is closed after this long.
    int idleTimeoutMs = 30000;
    // A request's head must be complete this long after its first byte; while its body arrives,
    // and while its answer goes out, each such span must show progress.
    int requestTimeoutMs = 30000;
    // The least body bytes that each span must bring (a body that ends counts as progress).
    qint64 minimumBodyBytesPerSpan = 1024;
    // Open connections at once; more are answered 503 and closed.
    int maxConnections = 200;
    // Open connections of one client address at once (at most half of the above; trusted proxies
    // count toward the above only); more are answered 503 and closed.
    int maxConnectionsPerAddress = 50;
    // Bodies longer than this are written to a temporary file as they arrive.
    qint64 bodyInMemoryBytes = 256 * 1024;
    // Where those files go; the system's temporary folder when empty.
    QString spoolFolder;
    // Such bodies of the type "multipart/related" go into a file per part instead, for a server
    // whose handlers read them part by part.
    bool splitMultipartRelated = false;

    // The limits the HTTP service settings give, the files in the server's temporary folder.
    static ConnectionLimits fromSettings();
};

}
