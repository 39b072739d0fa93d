#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

// The series this process has seen indexed, by their UIDs, so that their next objects go into the
// index in one statement without a look-up first. Only a hint: that statement checks the index
// itself, and a hint that no longer holds costs no more than the look-up it was to save.
class IndexedSeriesHints {
public:
    // Series beyond this many start the set over.
    static constexpr int capacity = 4096;

    bool contains(const QString& seriesUid) const;
    void remember(const QString& seriesUid);
    void forget(const QString& seriesUid);

private:
    mutable QMutex m_mutex;
    QSet<QString> m_uids;
};
