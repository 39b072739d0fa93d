#pragma once

#include "hl7/encoding/CodeTables.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <optional>
#include <set>
#include <vector>

class Hl7Connection;

// The status message of a host that has been written and waits for its acknowledgement (MSA-2
// naming its MSH-10). A host gets one status message at a time, in the order they were queued, so
// a receiver never learns of a completion before the start. A message not written yet goes on any
// open connection. The awaited message is written again when no acknowledgement came within the
// time-out or every connection it went out on closed, and is given up after the last attempt, or
// after as many writes the receiver could not be shown to have read. A write counts as an attempt
// where the receiver read it: a frame came on its connection, the connection stayed open a while
// after it, or the peer ended the connection in order once it had every byte. A connection the
// host accepted gets nothing before its first frame or a settling moment, unless the host answered
// the status message before and the one due has not gone yet: a TCP check, a port scan, a peer
// that resets at once or a relay's connection for a client that closed ends within that moment, is
// never written to and so never costs the message an attempt nor holds it back. A receiver that
// opens a new connection may answer the earlier attempt first thing on it, so the message goes
// again on a new connection only once the peer's first frame came or the late answer wait is over;
// a connection that closes without a frame, having been open the read window or closing once that
// wait has passed since the written ones closed, ends the wait for the next one.
// Lives on its host worker's thread.
class Hl7StatusDelivery {
public:
    // Unanswered: the last attempt was answered by nothing. Unread: the bound of writes the
    // receiver could not be shown to have read was met.
    enum class Step { Wait, Write, Unanswered, Unread };
    // What an acknowledgement of the awaited message means for it.
    enum class Verdict { Delivered, Refused, Retry };

    // A write counts once its connection stayed open this long after it: a receiver on loopback or
    // a LAN reads a frame and answers within tens of milliseconds, a TCP check closes within a few,
    // and a receiver polling on one-second connections keeps half a second of margin on a busy
    // machine. Never longer than the acknowledgement time-out, which is the time a receiver has.
    static constexpr int readWindowMs = 500;
    // An accepted connection is first written to once it has been open this long. A relay (socat, a
    // load balancer in TCP mode) passes its client's close on within milliseconds, and a monitoring
    // check that reads for a moment resets within tens of them; a receiver that reads closes only
    // after the write came, however soon after.
    static constexpr int settleMs = 100;

    Hl7StatusDelivery(int ackTimeoutMs, int attempts, int unreadWrites, int lateAnswerMs);

    // What is due now for the queued status message of the row, the first of the host's queue; a
    // write whose connection stayed open until now is counted first.
    Step next(qint64 rowId);
    // Milliseconds the open connection still waits for a late answer before the message due may go
    // on it; 0 when it may go now.
    qint64 waitOn(const Hl7Connection& connection) const;
    // The row's message went out on these connections, if any; it counts as an attempt at once
    // where a frame came on one of them before.
    void written(qint64 rowId, const QByteArray& controlId, std::vector<const Hl7Connection*> connections);
    // Milliseconds after which the latest write may count for its connections having stayed open;
    // countHeld() is due then.
    int heldWaitMs() const;
    // Counts the latest write as an attempt when one of its connections has stayed open long enough
    // since.
    void countHeld();
    // A frame came on the connection; true for its first one.
    bool heard(const Hl7Connection& connection);
    // True when the latest write went on that connection and no other still open, or the close
    // ended the wait for a late answer: the message is due again.
    bool closed(const Hl7Connection& connection);
    // The awaited message was answered and goes again at the next send.
    void retry();
    // The awaited message was acknowledged or refused: the host answers, and the next message may
    // go on a new connection at once.
    void answered();
    // The awaited message was given up, or has left the queue.
    void forget();

    std::optional<qint64> awaitedRow() const;
    // The awaited row, when an acknowledgement naming this control id settles it.
    std::optional<qint64> awaitedBy(const QByteArray& controlId) const;

    // AA and CA deliver. AE (the application found the message in error) and CR (its header is
    // not acceptable) refuse it for good: written unchanged, it would get the same answer. AR
    // (refused for a reason outside the message, the application being down, say) and CE (not
    // committed for another reason) leave it to the next attempt.
    static Verdict verdictOf(hl7::AckCode code);

private:
    struct Awaited {
        qint64 rowId;
        QByteArray controlId;
        // The writes the receiver read.
        int attempts = 0;
        int writes = 0;
        // The writes whose connections all closed without a sign that the receiver read them.
        int unread = 0;
        // The open connections the latest write went out on.
        std::vector<const Hl7Connection*> connections;
        QElapsedTimer sinceWritten;
        // Since the last connection the latest write went on closed.
        QElapsedTimer sinceClosed;
        // The latest write is among the attempts.
        bool counted = false;
        // The late answer to the latest attempt did not come: a connection closed without a frame
        // after the read window, or once the wait was over since the written ones closed.
        bool lateAnswerMissed = false;
    };

    // Counts the latest write as an attempt, once.
    void count();
    // Milliseconds the connection still settles before its first write; 0 when it may have it now.
    qint64 settleWait(const Hl7Connection& connection) const;
    qint64 lateAnswerWait(const Hl7Connection& connection) const;
    // The last connection of the latest write closed the late answer wait ago or longer.
    bool lateAnswerOver() const;
    bool writtenOn(const Hl7Connection& connection) const;

    const int m_ackTimeoutMs;
    const int m_attempts;
    const int m_unreadWrites;
    const int m_lateAnswerMs;
    const int m_heldMs;
    std::optional<Awaited> m_awaited;
    // The open connections that delivered a frame.
    std::set<const Hl7Connection*> m_heard;
    // The latest message settled was answered, not given up.
    bool m_answered = false;
};
