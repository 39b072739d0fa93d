#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QObject;

namespace Http {

class Connection;

// The open connections of one server, in all and per client address, and which of them are idle
// (between requests). The server counts each in when it accepts it (on its own thread); the
// connection reports its idle spells and counts itself out when it goes (on its worker thread).
// One address may hold only a share of the server's connections, so that one client, however
// many connections it opens and keeps, leaves room for the others. Idle connections hold their
// place only while there is room: a newcomer that finds none takes the place of one that gives way.
class OpenConnections : public std::enable_shared_from_this<OpenConnections> {
public:
    using Clock = std::chrono::steady_clock;
    // How long a connection must have been idle before it gives way: one that has just had its
    // answer is the likeliest to bring its next request at once, and the first request of one that
    // has just connected may not have been read yet.
    static constexpr std::chrono::milliseconds idleBeforeGivingWay{1000};

    enum class Admission { Admitted, ServerFull, AddressFull, DescriptorsShort };
    // How many descriptors the process has left for a newcomer.
    enum class Room {
        Plenty,
        // Few: an idle connection gives way to the newcomer when there is one.
        Short,
        // None past the reserve: the newcomer gets in only in the place of one that gives way.
        Exhausted,
    };
    // An idle connection whose place a newcomer took: it is no longer counted, and closes unless a
    // request began meanwhile (then it is counted again, see stay()).
    struct GivingWay {
        quint64 id = 0;
        QObject* home = nullptr;  // the object its thread serves it through
    };
    struct Admitted {
        Admission admission = Admission::Admitted;
        quint64 id = 0;  // the newcomer's, when admitted
        std::optional<GivingWay> givingWay;
    };

    // The share of one address is at most half the server's limit.
    OpenConnections(int maxConnections, int maxPerAddress);
    ~OpenConnections();
    OpenConnections(const OpenConnections&) = delete;
    OpenConnections& operator=(const OpenConnections&) = delete;

    // Counts a connection from the address in, served through `home`. When the server or the
    // address holds its limit, or descriptors are short, the connection idle the longest gives
    // way: of the newcomer's own address when that holds its share, else of the address holding
    // the most idle ones (counting those idle long enough to give way). An empty address (a
    // trusted proxy, which speaks for many clients) counts toward the server's limit only.
    Admitted admit(const QString& address, QObject* home, Room room = Room::Plenty,
                   Clock::time_point now = Clock::now());
    // Asks the connection giving way to close, on its thread (it stays if a request began).
    void closeGivingWay(const GivingWay& givingWay);
    // For a newcomer on any listener when the process has no descriptor left past its reserve:
    // the connection idle the longest of the server holding the most idle ones, in the whole
    // process, gives way. False when none is idle long enough.
    static bool makeRoomAnywhere(Clock::time_point now = Clock::now());
    // The connection made for an admitted id; it is found by id from then on (on its thread).
    void attach(quint64 id, Connection* connection);
    Connection* find(quint64 id) const;
    // An idle spell of the connection begins (true) or ends (false).
    void setIdle(quint64 id, bool idle, Clock::time_point now = Clock::now());
    // A connection asked to give way had begun a request: it counts again, even beyond the limits.
    void stay(quint64 id);
    void release(quint64 id);
    int total() const;
    int maxPerAddress() const { return m_maxPerAddress; }

private:
    struct Entry {
        QString address;
        QObject* home = nullptr;
        Connection* connection = nullptr;
        bool idle = true;
        bool givingWay = false;
        Clock::time_point idleSince;
    };

    int idleCount(Clock::time_point now) const;
    std::optional<GivingWay> giveWay(const QString& address, bool addressFull, Clock::time_point now);
    std::optional<GivingWay> giveWayLocked(const QString& address, bool addressFull, Clock::time_point now);
    // The idle connection to give way for a newcomer from the address; 0 when none may.
    quint64 yieldingFor(const QString& address, bool addressFull, Clock::time_point now) const;
    void count(const Entry& entry, int change);

    const int m_maxConnections;
    const int m_maxPerAddress;
    mutable QMutex m_mutex;
    quint64 m_lastId = 0;
    QHash<quint64, Entry> m_entries;
    // Connections counted: all but those giving way.
    int m_total = 0;
    QHash<QString, int> m_perAddress;
};

}
