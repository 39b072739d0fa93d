#pragma once

#include "core/SharedRoom.h"

#include <cstdint>

// The bytes the server keeps for peers while they send or read at their own pace: data sets coming
// into the temporary folder, objects converted into it for a retrieval going out, and what a
// C-FIND's identifier keeps for its later answers. Charged to the peer's address and shared max-min
// (SharedRoom): a request that finds no room makes the address holding most give way, its oldest
// holding ended (its association aborted), so that one address's slow peers keep its share, never
// another's.
class PeerBytes {
public:
    // In all: a few of the largest objects converted, or data sets of the largest size from many
    // addresses at once.
    static constexpr std::uint64_t defaultTotal = 4096ull << 20;
    // An address gives way only to one holding less than it by more than this: a large data set.
    static constexpr std::uint64_t margin = 64ull << 20;

    // The process's room, which every route that keeps bytes for a peer shares.
    static SharedRoom& process();
};
