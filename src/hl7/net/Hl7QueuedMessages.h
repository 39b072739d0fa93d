#pragma once

#include "db/Hl7Records.h"
#include "hl7/messages/Message.h"

#include <QString>
#include <QVector>

#include <functional>
#include <map>
#include <memory>
#include <set>

// A host's rows of HL7_FOR_SEND as the last pass found them, in the order they were queued, each
// read from its stored text once: a row that an earlier pass read keeps its message, so a backlog
// of n messages costs n readings however many passes and acknowledgements it takes. Lives on its
// host worker's thread.
class Hl7QueuedMessages {
public:
    using Reader = std::function<std::shared_ptr<hl7::Message>(const QString& text)>;
    // By row id; none for a row whose text cannot be read.
    using Rows = std::map<qint64, std::shared_ptr<hl7::Message>>;

    // The rows the table holds now, but those that left the queue; only those not read before are
    // read.
    void take(const QVector<Hl7OutgoingMessage>& rows, const Reader& read);
    // The row has left the queue; `stillStored`: its removal from the table failed, and it is left
    // out of every pass until the table no longer holds it, so that it never goes again.
    void remove(qint64 id, bool stillStored = false);
    const Rows& rows() const { return m_rows; }
    // The rows that left the queue while the table still holds them.
    const std::set<qint64>& left() const { return m_left; }
    // The row's message; none when the row is not held or cannot be read.
    std::shared_ptr<hl7::Message> message(qint64 id) const;

private:
    Rows m_rows;
    std::set<qint64> m_left;
};
