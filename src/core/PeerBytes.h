#pragma once

#include "core/SharedRoom.h"

#include <QString>

#include <cstdint>

// The bytes the server keeps for peers while they send or read at their own pace: data sets coming
// into the temporary folder, objects converted into it for a retrieval going out, and what a
// C-FIND's identifier keeps for its later answers. Charged to the peer's address and shared max-min
// (SharedRoom): a request that finds no room makes the address holding most give way, its oldest
// holding whose peer has stalled (PeerPace) ended (its association aborted), so that one address's
// stalled peers keep its share, never another's; a peer at a link's pace is never ended, and when
// such peers fill the room another address takes its share past it (SharedRoom's overdraft, up to
// twice the room: never more than the disk has free). The room is never more than half of what the temporary folder's
// disk holds free with it, so peers held at their pace leave the rest to objects being stored.
class PeerBytes {
public:
    // In all: a few of the largest objects converted, or data sets of the largest size from many
    // addresses at once.
    static constexpr std::uint64_t defaultTotal = 4096ull << 20;
    // The least the room holds when the disk has little free: eight data sets of the largest size.
    static constexpr std::uint64_t leastTotal = 256ull << 20;
    // An address gives way only to one holding less than it by more than this share of the room (64
    // MiB of the whole room, a large data set): however small the disk makes the room, denying a
    // newcomer takes as many addresses.
    static constexpr std::uint64_t marginShare = 64;

    // The process's room, which every route that keeps bytes for a peer shares.
    static SharedRoom& process();
    // The process's room, its total fitted to the free space of the disk of `folder` first.
    static SharedRoom& fittedTo(const QString& folder);
    // The most the room holds, whatever the disk; defaultTotal unless set.
    static void setTotal(std::uint64_t total);

private:
    static void resize(SharedRoom& room, std::uint64_t total);
};
