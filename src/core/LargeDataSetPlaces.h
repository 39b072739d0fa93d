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
// once. A data set holds its place while it comes and while its message is handled and answered,
// and gives it back once answered; who gets a place, and who must give one up:
// - waiting data sets of one address take places in the order they came; while several addresses
//   wait, a place goes to the address holding fewest, and of those to the one that took a place
//   longest ago (one that never took one first): a few addresses that queue data sets over and
//   over delay another address by no more than one handling;
// - a holder keeps its place only while its message moves at a real peer's pace, both ways: each
//   byte that comes or goes earns it time at `peerBytesPerSecond`, never more than `slack` beyond
//   now. Time runs against it only while its peer is the delay: while the server's bytes wait in
//   its socket for the peer to read them, or while it is the peer's turn to send (its data set
//   comes, or the server awaits its answer to a request of the server's) and none of its bytes
//   wait unread. Otherwise the server is the delay (it reads, handles or answers), and the holder
//   owes nothing. One that falls behind while another waits gives its place up: its socket is shut
//   down here, under the lock, so its holder's reading and sending end and its association is
//   aborted, and a WARN line (at most one a second) names its peer and why;
// - a holder without a socket (a stored object's parse) has no peer to wait for: it keeps its
//   place until it gives it back.
// Thread-safe.
class LargeDataSetPlaces {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Held at once by the process.
    static constexpr std::size_t processPlaces = 4;
    // The pace of the slowest link a site sends or fetches large data sets over (some 520 kbit/s):
    // a storage commitment of 100,000 instances, 10 MB, takes some 2.5 minutes at it.
    static constexpr double peerBytesPerSecond = 64 * 1024;
    // How far a holder may fall behind that pace, whatever it earned before: a stall of a real
    // link lasts less.
    static constexpr std::chrono::milliseconds slack{7500};
    // How often a wait for a place looks for a holder that fell behind.
    static constexpr std::chrono::milliseconds checkInterval{100};

    // Whose turn it is to move a holder's message on.
    enum class Turn {
        // The peer's: its data set comes, or the server awaits its answer to a request of its own.
        Peer,
        // The server's: it handles the message and sends its answers.
        Server,
    };

    explicit LargeDataSetPlaces(std::size_t places, Now now = &Clock::now);
    LargeDataSetPlaces(const LargeDataSetPlaces&) = delete;
    LargeDataSetPlaces& operator=(const LargeDataSetPlaces&) = delete;

    // The process's places, which every DICOM connection and every stored object's parse share.
    static LargeDataSetPlaces& process();

    // A data set from the address waits for a place from now on; what the others take. It is read
    // from `socket` by `peer` (named in the log), in the peer's turn; a socket of -1 stands for a
    // parse, whole from the start.
    std::uint64_t arrive(const std::string& address, int socket, const std::string& peer);
    // Takes its place once one is free and its turn came, waiting up to `wait` for that; true when
    // it took one.
    bool take(std::uint64_t id, std::chrono::milliseconds wait);
    // Bytes of the holder's message moved, either way; from now on it is `turn`'s turn. False when
    // it gave its place up meanwhile.
    bool moved(std::uint64_t id, std::size_t bytes, Turn turn);
    // Gives back its place, or stops waiting.
    void leave(std::uint64_t id);
    // Places held now.
    std::size_t held() const;

private:
    struct DataSet {
        std::string address;
        int socket;
        std::string peer;
        Turn turn;
        bool holding = false;
        // When it falls behind its pace, while its peer is the delay.
        Clock::time_point overdue;
    };
    // Why a holder's peer is the delay.
    enum class Slowness { Sending, Reading };
    struct GivenUp {
        std::string peer;
        Slowness slowness;
    };

    bool isTurnOf(std::uint64_t id) const;
    void hold(DataSet& dataSet, Clock::time_point now);
    std::optional<GivenUp> giveUpOverdue(Clock::time_point now);
    // Places held, by address.
    std::map<std::string, std::size_t> holdings() const;
    // Drops when the address last took a place once none of its data sets is left.
    void forgetIfGone(const std::string& address);
    static std::optional<Slowness> slownessOf(const DataSet& dataSet);
    static void warnGaveUp(const GivenUp& givenUp);

    const std::size_t m_places;
    const Now m_now;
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
