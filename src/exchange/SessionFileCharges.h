#pragma once

#include "core/RoomHolding.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

namespace Http {
struct Request;
}

// What the files of a receiver session hold on disk, charged in the bytes kept for peers
// (PeerBytes) to the address of the peer that wrote each of their bytes, from the write until the
// file goes or the session ends (when this goes). A spooled body's charge is handed on to the file
// its bytes went into; what the room has no place for is written all the same, bounded by the disk
// alone, as a spooled body is. The files are no connection and nothing ends them for another
// address: their holdings decline to give way, as a peer at its pace does, so that another address
// takes its share past them.
class SessionFileCharges {
public:
    explicit SessionFileCharges(QString folder);

    // The request wrote `path`, whose first `kept` bytes were there before and stay.
    void written(const QString& path, qint64 kept, const Http::Request& request);
    // The file is gone: what it held is given back.
    void removed(const QString& path);

private:
    RoomHolding& holdingOf(const std::string& address);

    const QString m_folder;
    std::map<std::string, RoomHolding> m_holdings;
    // What each file holds charged, by address.
    QHash<QString, std::map<std::string, std::uint64_t>> m_files;
};
