#include "hl7/net/Hl7QueuedMessages.h"

void Hl7QueuedMessages::take(const QVector<Hl7OutgoingMessage>& rows, const Reader& read)
{
    Rows taken;
    for (const Hl7OutgoingMessage& row : rows) {
        const qint64 id = qint64(row.id);
        const auto known = m_rows.find(id);
        taken.emplace(id, known != m_rows.end() ? known->second : read(row.text));
    }
    m_rows = std::move(taken);
}

void Hl7QueuedMessages::remove(qint64 id)
{
    m_rows.erase(id);
}

std::shared_ptr<hl7::Message> Hl7QueuedMessages::message(qint64 id) const
{
    const auto found = m_rows.find(id);
    return found != m_rows.end() ? found->second : nullptr;
}
