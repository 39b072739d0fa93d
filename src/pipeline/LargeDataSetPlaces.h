#pragma once

#include "core/SharedRoom.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The places of the process for large data sets parsed and held in memory, so that only a few are
// held at once. A data set takes its place once it is whole (received into a file, or a stored
// object's file), while the server parses it and works on it, and gives it back as soon as its
// handler no longer needs it: no place waits on a peer. Who gets a place: waiting data sets of one
// address take places in the order they came; while several addresses wait, a place goes to the
// address holding fewest, and of those to the one that took a place longest ago (one that never
// took one first), so a few addresses that queue data sets over and over delay another address by
// no more than one handling. A SharedRoom of places: one held while its peer sends or reads (what
// `giveWay` ends) gives way to an address holding fewer. Thread-safe.
class LargeDataSetPlaces {
public:
    // Held at once by the process.
    static constexpr std::size_t processPlaces = 4;
    // How long a whole data set waits for its place before it is refused out of resources: the
    // server is the delay then, and some hundred handlings of the largest data sets go first.
    static constexpr std::chrono::seconds defaultLongestWait{300};

    explicit LargeDataSetPlaces(std::size_t places);
    LargeDataSetPlaces(const LargeDataSetPlaces&) = delete;
    LargeDataSetPlaces& operator=(const LargeDataSetPlaces&) = delete;

    // The process's places, which every DICOM connection and every stored object's parse share.
    static LargeDataSetPlaces& process();

    // A data set from the address waits for a place from now on; what the others take.
    std::uint64_t arrive(const std::string& address, SharedRoom::GiveWay giveWay = {});
    // Takes its place once one is free and its turn came, waiting up to `wait` for that; true when
    // it took one.
    bool take(std::uint64_t id, std::chrono::milliseconds wait);
    // Gives back its place, or stops waiting.
    void leave(std::uint64_t id);
    // Places held now.
    std::size_t held() const;

    // The bound of every wait for a place in the process; defaultLongestWait unless set.
    static std::chrono::milliseconds longestWait();
    static void setLongestWait(std::chrono::milliseconds wait);

private:
    SharedRoom m_room;
};
