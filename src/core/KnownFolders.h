#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

// Folders known to exist, so that a folder is made once and not tried again, one mkdir per level,
// for every file written into it. Whoever removes a folder forgets it; one removed behind the
// program's back shows when a file can't be put into it, and the writer forgets it and makes it
// again. One per server, handed to whoever makes or removes folders that files are written into.
class KnownFolders {
public:
    // Beyond this many folders the set starts afresh, so that years of dated folders don't pile up.
    static constexpr int capacity = 100000;

    // Makes the folder with its parents unless it is known; true when it exists.
    bool make(const QString& folder);
    void forget(const QString& folder);

private:
    bool isKnown(const QString& folder);

    QMutex m_mutex;
    QSet<QString> m_folders;
};
