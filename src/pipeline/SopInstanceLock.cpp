/*
 * Holds one process-wide set of the UIDs in use, guarded by a mutex. acquire sleeps until its UID
 * is absent and then inserts it; the destructor takes it out again. A thread that asks again for a
 * UID it still holds waits for itself.
 */
#include "pipeline/SopInstanceLock.h"

#include <QMutex>
#include <QSet>
#include <QWaitCondition>

namespace {

struct HeldUids {
    QMutex mutex;
    QWaitCondition released;
    QSet<QString> uids;
};

HeldUids& heldUids()
{
    static HeldUids held;
    return held;
}

}  // namespace

QSharedPointer<SopInstanceLock> SopInstanceLock::acquire(const QString& sopInstanceUid)
{
    if (sopInstanceUid.isEmpty())
        return {};
    HeldUids& held = heldUids();
    QMutexLocker locker(&held.mutex);
    while (held.uids.contains(sopInstanceUid))
        held.released.wait(&held.mutex);
    held.uids.insert(sopInstanceUid);
    return QSharedPointer<SopInstanceLock>(new SopInstanceLock(sopInstanceUid));
}

SopInstanceLock::SopInstanceLock(const QString& sopInstanceUid) : m_sopInstanceUid(sopInstanceUid)
{
}

SopInstanceLock::~SopInstanceLock()
{
    HeldUids& held = heldUids();
    QMutexLocker locker(&held.mutex);
    held.uids.remove(m_sopInstanceUid);
    // One condition serves all UIDs, so waking a single thread could pick one that waits for
    // another UID.
    held.released.wakeAll();
}
