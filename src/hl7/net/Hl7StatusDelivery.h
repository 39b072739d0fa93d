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
// time-out or every connection it went out on closed, and is given up after the last attempt. A
// receiver that opens a new connection may answer the earlier attempt first thing on it, so the
// message goes again on a new connection only once the peer's first frame came or the late answer
// wait is over; a connection that closes within its wait ends the wait for the next one. Lives on
// its host worker's thread.
class Hl7StatusDelivery {
public:
    enum class Step { Wait, Write, GiveUp };
    // What an acknowledgement of the awaited message means for it.
    enum class Verdict { Delivered, Refused, Retry };

    Hl7StatusDelivery(int ackTimeoutMs, int attempts, int lateAnswerMs);

    // What is due now for the queued status message of the row, the first of the host's queue.
    Step next(qint64 rowId) const;
    // Milliseconds the open connection still waits for a late answer before the message due may go
    // on it; 0 when it may go now.
    qint64 waitOn(const Hl7Connection& connection) const;
    // The row's message went out on these connections; with none open no attempt is counted.
    void written(qint64 rowId, const QByteArray& controlId, std::vector<const Hl7Connection*> connections);
    // A frame came on the connection; true for its first one.
    bool heard(const Hl7Connection& connection);
    void closed(const Hl7Connection& connection);
    // The awaited message goes again at the next send.
    void retry();
    // The awaited message was acknowledged, refused or given up, or has left the queue.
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
        int attempts = 0;
        // The open connections the last attempt went out on.
        std::vector<const Hl7Connection*> connections;
        QElapsedTimer sinceWritten;
        // A connection opened since the attempt closed within its wait without a frame: the late
        // answer it could have brought did not come.
        bool lateAnswerMissed = false;
    };

    const int m_ackTimeoutMs;
    const int m_attempts;
    const int m_lateAnswerMs;
    std::optional<Awaited> m_awaited;
    // The open connections that delivered a frame.
    std::set<const Hl7Connection*> m_heard;
};
