#pragma once

#include <QSharedPointer>
#include <QString>

// Lets only one received copy of an object (by SOP Instance UID) through the store pipeline at a
// time, so that two copies arriving together never move, restore or index each other's file. The
// lock is held as long as the shared pointer lives.
class SopInstanceLock {
public:
    // Waits while another item holds the UID. An empty UID locks nothing (null pointer).
    static QSharedPointer<SopInstanceLock> acquire(const QString& sopInstanceUid);

    ~SopInstanceLock();
    SopInstanceLock(const SopInstanceLock&) = delete;
    SopInstanceLock& operator=(const SopInstanceLock&) = delete;

private:
    explicit SopInstanceLock(const QString& sopInstanceUid);

    QString m_sopInstanceUid;
};
