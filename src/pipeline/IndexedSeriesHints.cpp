/*
 * Guards a set of series UIDs with one mutex, locked for the whole of each call.
 */
#include "pipeline/IndexedSeriesHints.h"

bool IndexedSeriesHints::contains(const QString& seriesUid) const
{
    QMutexLocker locker(&m_mutex);
    return m_uids.contains(seriesUid);
}

void IndexedSeriesHints::remember(const QString& seriesUid)
{
    QMutexLocker locker(&m_mutex);
    // With 4096 UIDs held, a known one clears nothing; a new one empties the set and stays alone.
    if (m_uids.size() >= capacity && !m_uids.contains(seriesUid))
        m_uids.clear();
    m_uids.insert(seriesUid);
}

void IndexedSeriesHints::forget(const QString& seriesUid)
{
    QMutexLocker locker(&m_mutex);
    m_uids.remove(seriesUid);
}
