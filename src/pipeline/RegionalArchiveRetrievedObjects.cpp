/*
 * Keeps a multi-hash in which the number of entries of a UID works as a reference count: add
 * raises it, release lowers it, and the release that takes the last entry deletes the file.
 * Look-ups share the lock, changes hold it alone.
 */
#include "pipeline/RegionalArchiveRetrievedObjects.h"

#include <QFile>

void RegionalArchiveRetrievedObjects::add(const QString& sopInstanceUid)
{
    QWriteLocker locker(&m_lock);
    m_paths.insert(sopInstanceUid, QString());
}

bool RegionalArchiveRetrievedObjects::contains(const QString& sopInstanceUid) const
{
    QReadLocker locker(&m_lock);
    return m_paths.contains(sopInstanceUid);
}

void RegionalArchiveRetrievedObjects::setPath(const QString& sopInstanceUid, const QString& path)
{
    QWriteLocker locker(&m_lock);
    for (auto it = m_paths.find(sopInstanceUid); it != m_paths.end() && it.key() == sopInstanceUid; ++it)
        it.value() = path;
}

QString RegionalArchiveRetrievedObjects::path(const QString& sopInstanceUid) const
{
    QReadLocker locker(&m_lock);
    return m_paths.value(sopInstanceUid);
}

bool RegionalArchiveRetrievedObjects::release(const QString& sopInstanceUid)
{
    QWriteLocker locker(&m_lock);
    const auto latest = m_paths.find(sopInstanceUid);
    if (latest == m_paths.end())
        return true;
    const QString path = latest.value();
    m_paths.erase(latest);
    // With two entries for a UID, the first release stops here and leaves the file to the other
    // retrieval.
    if (m_paths.contains(sopInstanceUid) || path.isEmpty())
        return true;
    return QFile::remove(path);
}
