#pragma once

#include <QString>
#include <QStringList>

// Packs files into a new flat zip archive (deflate at the fastest level), synchronously on the
// caller's thread. Each file is streamed into the archive in pieces, never held whole in memory,
// and ZIP64 records are written where sizes or offsets need them, so archives and files may pass
// 4 GiB. Log lines go to the HTTP category.
class ZipArchiveWriter {
public:
    // Writes `fileNames` (relative to `folder`, or full paths with an empty folder) into a new
    // archive at `archivePath`, replacing a file there, one entry per name carrying only the
    // name's last component, in list order. False when the archive can't be created, a file can't
    // be opened or read whole, or an entry or the archive can't be finished; no archive file is
    // left behind then.
    static bool createArchive(const QString& archivePath, const QStringList& fileNames, QString folder);
};
