#include "hl7/net/Hl7StatusDelivery.h"

#include "hl7/net/Hl7Connection.h"

#include <algorithm>

Hl7StatusDelivery::Hl7StatusDelivery(int ackTimeoutMs, int attempts, int unreadWrites, int lateAnswerMs)
    : m_ackTimeoutMs(ackTimeoutMs),
      m_attempts(attempts),
      m_unreadWrites(unreadWrites),
      m_lateAnswerMs(lateAnswerMs),
      m_heldMs(std::min(readWindowMs, ackTimeoutMs))
{
}

Hl7StatusDelivery::Step Hl7StatusDelivery::next(qint64 rowId)
{
    if (!m_awaited || m_awaited->rowId != rowId)
        return Step::Write;
    countHeld();
    if (!m_awaited->connections.empty() && !m_awaited->sinceWritten.hasExpired(m_ackTimeoutMs))
        return Step::Wait;
    if (m_awaited->attempts >= m_attempts)
        return Step::Unanswered;
    return m_awaited->unread < m_unreadWrites ? Step::Write : Step::Unread;
}

qint64 Hl7StatusDelivery::waitOn(const Hl7Connection& connection) const
{
    // The peer spoke: it stays, and a late answer in its first frame had its say.
    if (m_heard.count(&connection) > 0)
        return 0;
    return std::max(settleWait(connection), lateAnswerWait(connection));
}

qint64 Hl7StatusDelivery::settleWait(const Hl7Connection& connection) const
{
    // The host's own connection to its receiver is no probe.
    if (!connection.accepted())
        return 0;
    // A receiver that takes a backlog on brief connections answered before: the next message goes on
    // its next connection at once.
    if (m_answered && (!m_awaited || m_awaited->writes == 0))
        return 0;
    return std::max<qint64>(0, settleMs - connection.openMs());
}

qint64 Hl7StatusDelivery::lateAnswerWait(const Hl7Connection& connection) const
{
    if (!m_awaited || m_awaited->writes == 0 || m_awaited->lateAnswerMissed)
        return 0;
    // The late answer would come on a new connection; one the last attempt went out on waits for nothing.
    if (writtenOn(connection))
        return 0;
    return std::max<qint64>(0, m_lateAnswerMs - connection.openMs());
}

void Hl7StatusDelivery::written(qint64 rowId, const QByteArray& controlId,
                                std::vector<const Hl7Connection*> connections)
{
    if (!m_awaited || m_awaited->rowId != rowId)
        m_awaited = Awaited{rowId, controlId};
    // Nothing went out: the latest write's connections, their peers gone, still tell at their close
    // whether it was read.
    if (connections.empty())
        return;
    m_awaited->connections = std::move(connections);
    ++m_awaited->writes;
    m_awaited->counted = false;
    m_awaited->sinceWritten.start();
    // Any write may be answered late, on the receiver's next connection.
    m_awaited->sinceClosed.invalidate();
    m_awaited->lateAnswerMissed = false;
    const auto spoke = [this](const Hl7Connection* connection) { return m_heard.count(connection) > 0; };
    if (std::any_of(m_awaited->connections.begin(), m_awaited->connections.end(), spoke))
        count();
}

int Hl7StatusDelivery::heldWaitMs() const
{
    return m_heldMs;
}

void Hl7StatusDelivery::countHeld()
{
    if (!m_awaited || m_awaited->counted || !m_awaited->sinceWritten.isValid()
        || m_awaited->sinceWritten.elapsed() < m_heldMs)
        return;
    const std::vector<const Hl7Connection*>& open = m_awaited->connections;
    if (std::any_of(open.begin(), open.end(), [](const Hl7Connection* c) { return !c->peerEnded(); }))
        count();
}

void Hl7StatusDelivery::count()
{
    if (m_awaited->counted)
        return;
    m_awaited->counted = true;
    ++m_awaited->attempts;
}

bool Hl7StatusDelivery::heard(const Hl7Connection& connection)
{
    if (m_awaited && writtenOn(connection))
        count();
    return m_heard.insert(&connection).second;
}

bool Hl7StatusDelivery::lateAnswerOver() const
{
    return m_awaited->sinceClosed.isValid() && m_awaited->sinceClosed.elapsed() >= m_lateAnswerMs;
}

bool Hl7StatusDelivery::writtenOn(const Hl7Connection& connection) const
{
    const std::vector<const Hl7Connection*>& written = m_awaited->connections;
    return std::find(written.begin(), written.end(), &connection) != written.end();
}

bool Hl7StatusDelivery::closed(const Hl7Connection& connection)
{
    const bool heard = m_heard.erase(&connection) > 0;
    if (!m_awaited)
        return false;
    std::vector<const Hl7Connection*>& open = m_awaited->connections;
    const auto written = std::find(open.begin(), open.end(), &connection);
    if (written != open.end()) {
        open.erase(written);
        // However soon it closed, a peer that ended the connection in order with every byte read it.
        if (connection.peerReadAll())
            count();
        if (!open.empty())
            return false;
        m_awaited->sinceClosed.start();
        // A reset tells no unread write from one read by a receiver that resets after reading and
        // answers on its next connection: that one waits for a late answer all the same.
        if (!m_awaited->counted)
            ++m_awaited->unread;
        return true;
    }
    // A connection that closed without a frame, though the receiver had the read window to send
    // one or the late answer was due by then: left waiting, a receiver whose connections all end
    // within the wait would stall the queue. A probe or scan between the receiver's connections
    // closes at once and leaves the wait to its next one.
    if (!open.empty() || m_awaited->lateAnswerMissed || heard || (connection.openMs() < m_heldMs && !lateAnswerOver()))
        return false;
    m_awaited->lateAnswerMissed = true;
    return true;
}

void Hl7StatusDelivery::retry()
{
    if (!m_awaited)
        return;
    // The answer came on a connection the message went on: it was read.
    if (!m_awaited->connections.empty())
        count();
    m_awaited->connections.clear();
}

void Hl7StatusDelivery::answered()
{
    m_awaited.reset();
    m_answered = true;
}

void Hl7StatusDelivery::forget()
{
    m_awaited.reset();
    m_answered = false;
}

std::optional<qint64> Hl7StatusDelivery::awaitedRow() const
{
    return m_awaited ? std::optional<qint64>(m_awaited->rowId) : std::nullopt;
}

std::optional<qint64> Hl7StatusDelivery::awaitedBy(const QByteArray& controlId) const
{
    if (!m_awaited || controlId.isEmpty() || controlId != m_awaited->controlId)
        return std::nullopt;
    return m_awaited->rowId;
}

Hl7StatusDelivery::Verdict Hl7StatusDelivery::verdictOf(hl7::AckCode code)
{
    switch (code) {
    case hl7::AckCode::AA:
    case hl7::AckCode::CA:
        return Verdict::Delivered;
    case hl7::AckCode::AE:
    case hl7::AckCode::CR:
        return Verdict::Refused;
    case hl7::AckCode::AR:
    case hl7::AckCode::CE:
        return Verdict::Retry;
    }
    return Verdict::Retry;
}
