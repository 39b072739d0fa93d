#include "hl7/net/Hl7QueuedMessages.h"

void Hl7QueuedMessages::take(const QVector<Hl7OutgoingMessage>& rows, const Reader& read)
{
    Rows taken;
    std::set<qint64> left;
    for (const Hl7OutgoingMessage& row : rows) {
        const qint64 id = qint64(row.id);
        if (m_left.count(id) > 0) {
            left.insert(id);
            continue;
        }
        const auto known = m_rows.find(id);
        taken.emplace(id, known != m_rows.end() ? known->second : read(row.text));
    }
    m_rows = std::move(taken);
    m_left = std::move(left);
}

void Hl7QueuedMessages::remove(qint64 id, bool stillStored)
{
    m_rows.erase(id);
    if (stillStored)
        m_left.insert(id);
}

std::shared_ptr<hl7::Message> Hl7QueuedMessages::message(qint64 id) const
{
    const auto found = m_rows.find(id);
    return found != m_rows.end() ? found->second : nullptr;
}
