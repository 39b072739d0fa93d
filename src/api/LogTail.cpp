/*
 * Collects the end of a run of logs by walking back from the newest file and prepending each
 * piece, so the bytes come out oldest first.
 */
#include "api/LogTail.h"

#include <QFile>

LogTail LogTail::read(const QFileInfoList& newestFirst, qint64 limit)
{
    LogTail tail;
    for (const QFileInfo& info : newestFirst)
        tail.total += info.size();
    qint64 collected = 0;
    for (const QFileInfo& info : newestFirst) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            break;
        const qint64 size = file.size();
        // With a limit of 100 and files of 60 and 80 bytes, the first is taken whole and the
        // second gives its last 40, read from offset 40. Reaching the limit exactly also sets cut.
        if (collected + size < limit) {
            tail.bytes.prepend(file.read(size));
            collected += size;
            continue;
        }
        const qint64 wanted = limit - collected;
        if (file.seek(size - wanted))
            tail.bytes.prepend(file.read(wanted));
        tail.cut = true;
        break;
    }
    return tail;
}
