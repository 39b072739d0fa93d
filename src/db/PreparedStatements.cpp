/*
 * Keeps prepared queries by their exact SQL text. find() and keep() both stamp an entry from one
 * rising counter, so the smallest stamp marks the entry to drop.
 */
#include "db/PreparedStatements.h"

QSqlQuery* PreparedStatements::find(const QString& sql)
{
    const auto found = m_entries.find(sql);
    if (found == m_entries.end())
        return nullptr;
    found->lastUse = ++m_uses;
    return &found->query;
}

QSqlQuery* PreparedStatements::keep(const QString& sql, const QSqlQuery& query)
{
    // Replacing a kept text adds no entry, so nothing is dropped for it; the 65th different text
    // pushes one out first.
    if (m_entries.size() >= capacity && !m_entries.contains(sql))
        dropLeastRecentlyUsed();
    Entry& entry = m_entries[sql];
    entry.query = query;
    entry.lastUse = ++m_uses;
    return &entry.query;
}

void PreparedStatements::clear()
{
    m_entries.clear();
}

void PreparedStatements::dropLeastRecentlyUsed()
{
    auto oldest = m_entries.begin();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->lastUse < oldest->lastUse)
            oldest = it;
    }
    if (oldest != m_entries.end())
        m_entries.erase(oldest);
}
