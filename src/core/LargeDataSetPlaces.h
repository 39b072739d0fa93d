#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The places of the process for large data sets held in memory, so that only a few are held at
// once. A data set holds its place while it comes and while its message is handled, and gives it
// back once answered; who gets a place, and who must give one up:
// - waiting data sets take places in the order they came, except that while data sets from other
//   addresses wait, an address that holds its share of the places (the places divided by the
//   addresses holding or waiting, one at least) waits for them: a few addresses that reconnect
//   over and over delay another address by no more than one handling;
// - a data set that holds a place while it comes keeps it only at the pace the waiting room asks
//   of a request (see AdmissionRoom: each byte earns it time at `requestBytesPerSecond`, never more
//   than `earnedAhead` beyond now); one that falls behind while another waits gives its place up:
//   its socket is shut down here, under the lock, so its holder's reading ends and its association
//   is aborted. Bytes that wait unread in its socket are the server's delay, not its peer's: it
//   keeps its place then;
// - a data set that came whole is being handled: it keeps its place without pace.
// Thread-safe.
class LargeDataSetPlaces {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Held at once by the process.
    static constexpr std::size_t processPlaces = 4;

    struct Taking {
        bool taken = false;
        // The peer (as arrive() was told) of a holder that gave its place up meanwhile.
        std::optional<std::string> gaveUp;
    };

    explicit LargeDataSetPlaces(std::size_t places, Now now = &Clock::now);
    LargeDataSetPlaces(const LargeDataSetPlaces&) = delete;
    LargeDataSetPlaces& operator=(const LargeDataSetPlaces&) = delete;

    // The process's places, which every DICOM connection shares.
    static LargeDataSetPlaces& process();

    // A data set from the address, read from the socket by `peer` (for the log), waits for a place
    // from now on; what the others take.
    std::uint64_t arrive(const std::string& address, int socket, const std::string& peer);
    // Takes its place once one is free and its turn came, waiting up to `wait` for that.
    Taking take(std::uint64_t id, std::chrono::milliseconds wait);
    // More bytes of the holder's data set came. False when it gave its place up meanwhile.
    bool progressed(std::uint64_t id, std::size_t bytes);
    // The holder's data set came whole: it is handled from now on.
    void cameWhole(std::uint64_t id);
    // Gives back its place, or stops waiting.
    void leave(std::uint64_t id);
    // Places held now.
    std::size_t held() const;

private:
    struct DataSet {
        std::string address;
        int socket;
        std::string peer;
        bool holding = false;
        bool whole = false;
        // When its pace runs out, while it holds a place and comes.
        Clock::time_point overdue;
    };

    bool isTurnOf(std::uint64_t id) const;
    std::optional<std::string> giveUpOverdue(Clock::time_point now);
    // Places held, by address.
    std::map<std::string, std::size_t> holdings() const;
    std::size_t share() const;
    static bool waitsUnread(int socket);

    const std::size_t m_places;
    const Now m_now;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // By id, which grows with each arrival: the first came first.
    std::map<std::uint64_t, DataSet> m_dataSets;
    std::size_t m_held = 0;
    std::uint64_t m_lastId = 0;
};
