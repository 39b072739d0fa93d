#pragma once

#include "core/SharedRoom.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QIODevice;
class RoomHolding;

namespace Http {

class MultipartSplitter;

// The body of a request. A small body is held in memory; a larger one goes, as it arrives, into a
// temporary file that is removed when the last copy of the request goes, so that the memory of
// the server doesn't grow with the size and the number of uploads. Copies share the body.
//
// Handlers that take large bodies read them from the file (filePath, copyTo); the others may use
// the body as bytes, which reads a file body into memory once, up to wholeBodyLimit.
//
// What goes to files may be charged to the client's address in the room of bytes kept for peers
// (PeerBytes), as it comes: as much as the room has (a stalled holder of an address holding more
// giving way), the rest written as before, the disk alone bounding it. So an address's stalled
// uploads give way to others' requests, and no upload is refused that was taken before.
class RequestBody {
public:
    // A body in a file longer than this reads as empty bytes (a warning says so).
    static constexpr qint64 wholeBodyLimit = 64LL * 1024 * 1024;

    RequestBody();
    RequestBody(const QByteArray& bytes);  // NOLINT: stands in for the byte array it replaced
    RequestBody& operator=(const QByteArray& bytes);

    // Bodies longer than `inMemoryBytes` go into a file in `folder` (the system's temporary
    // folder when empty). Set before the first append.
    void setSpooling(qint64 inMemoryBytes, const QString& folder);
    // A multipart body with this boundary is split as it arrives: each part goes into a file of
    // its own in the spool folder, and the body itself is not kept (its bytes read as empty).
    // Set after setSpooling, before the first append.
    void splitParts(const QString& boundary);
    // What goes to files is charged to `address`, giving way with `giveWay`. Set before the first
    // append.
    void chargeTo(std::string address, SharedRoom::GiveWay giveWay);
    // Hands up to `size` of what its files are charged over to `holding`, one of the same address
    // in the same room, when their bytes are kept there instead: they stay charged once. What it
    // handed over.
    std::uint64_t handChargeTo(RoomHolding& holding, std::uint64_t size) const;
    // The parts of a body split as it arrived; null for any other body.
    const MultipartSplitter* splitter() const;
    // Adds bytes as they arrive; false when the file could not take them.
    bool append(const char* data, qint64 size);

    qint64 size() const;
    bool isEmpty() const { return size() == 0; }
    // The file that holds the body, every byte appended so far written to it; empty while the
    // body is in memory.
    QString filePath() const;
    // The whole body as bytes.
    const QByteArray& bytes() const;
    operator const QByteArray&() const { return bytes(); }  // NOLINT: as above
    // Writes the body to the device in pieces; false when reading or writing fails.
    bool copyTo(QIODevice& device) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}
