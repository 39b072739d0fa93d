#pragma once

#include <QByteArray>
#include <QFileInfoList>

// The last bytes of a run of log files, read newest file first: never more than the limit is held
// in memory, and of the file in which the limit falls only its needed last bytes are read.
struct LogTail {
    QByteArray bytes;
    // The size of every listed file together.
    qint64 total = 0;
    // Whether the limit was reached (older bytes were left out).
    bool cut = false;

    // A file that can't be opened ends the reading; the older files are left out.
    static LogTail read(const QFileInfoList& newestFirst, qint64 limit);
};
