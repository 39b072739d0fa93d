#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// The places of the process for large data sets parsed and held in memory, so that only a few are
// held at once. A data set takes its place once it is whole (received into a file, or a stored
// object's file), while the server parses it and works on it, and gives it back as soon as its
// handler no longer needs it: no place waits on a peer. Who gets a place: waiting data sets of one
// address take places in the order they came; while several addresses wait, a place goes to the
// address holding fewest, and of those to the one that took a place longest ago (one that never
// took one first), so a few addresses that queue data sets over and over delay another address by
// no more than one handling. Thread-safe.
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
    std::uint64_t arrive(const std::string& address);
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
    struct DataSet {
        std::string address;
        bool holding = false;
    };

    bool isTurnOf(std::uint64_t id) const;
    // Places held, by address.
    std::map<std::string, std::size_t> holdings() const;
    // Drops when the address last took a place once none of its data sets is left.
    void forgetIfGone(const std::string& address);

    const std::size_t m_places;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // By id, which grows with each arrival: the first came first.
    std::map<std::uint64_t, DataSet> m_dataSets;
    // When each address with data sets here last took a place, as the count of places taken then.
    std::map<std::string, std::uint64_t> m_lastTaken;
    std::size_t m_held = 0;
    std::uint64_t m_lastId = 0;
    std::uint64_t m_taken = 0;
};
