/*
 * Remembers made folders in a set under a mutex, which is not held while the disk is touched.
 */
#include "core/KnownFolders.h"

#include <QDir>

bool KnownFolders::make(const QString& folder)
{
    if (isKnown(folder))
        return true;
    // Two threads may make the same folder at once; mkpath also succeeds when it already exists.
    if (!QDir().mkpath(folder))
        return false;
    QMutexLocker locker(&m_mutex);
    if (m_folders.size() >= capacity)
        m_folders.clear();
    m_folders.insert(folder);
    return true;
}

void KnownFolders::forget(const QString& folder)
{
    QMutexLocker locker(&m_mutex);
    m_folders.remove(folder);
}

bool KnownFolders::isKnown(const QString& folder)
{
    QMutexLocker locker(&m_mutex);
    return m_folders.contains(folder);
}
