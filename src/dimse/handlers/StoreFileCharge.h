#pragma once

#include "core/RoomHolding.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

// What a C-STORE's data set takes of the temporary folder as DCMTK writes it there, charged to its
// sender's address in the room of bytes kept for peers (PeerBytes) as it comes, in turn, once it
// passes `freeBytes` (what a small data set costs: nothing), never more than the whole room (an
// object larger than the room is received as before). Until the data
// set has come whole it gives way to an address holding less once its sender stalls (PeerPace),
// the association ended. When no room came within LargeDataSetPlaces::longestWait(), the file's
// bytes are dropped as they come (the file cut to nothing, its later bytes written past a hole),
// so the data set is read to its end, the request answered out of resources.
class StoreFileCharge {
public:
    static constexpr std::uint64_t freeBytes = 256 * 1024;

    StoreFileCharge(T_ASC_Association* association, QString folder);

    // The file holds `bytes` of the data set now; a write the peer is held back for, in TCP.
    void charge(const char* filePath, std::uint64_t bytes);
    // The data set came whole: the server works for it now, and its bytes no longer give way.
    void arrived() { *m_arrived = true; }
    bool kept() const { return m_fault.isEmpty(); }
    // Why its bytes were not kept; empty while kept.
    const QString& fault() const { return m_fault; }

private:
    T_ASC_Association* const m_association;
    const QString m_folder;
    const std::shared_ptr<std::atomic<bool>> m_arrived = std::make_shared<std::atomic<bool>>(false);
    RoomHolding m_room;
    QString m_fault;
};
