#pragma once

#include "core/logging/LogFileNames.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QString>

#include <memory>

class QDateTime;

// The log's files on disk. Lines are appended to the newest file of their day; the first line of a
// new day, or a line that would take the open file to its size limit, starts a new file, and the
// oldest files beyond the count are then removed (the open one is always kept). Not thread-safe:
// the logger calls it under its file lock.
class LogFile {
public:
    struct Limits {
        qint64 maxFileSize = 10485760;
        // 0: no clean-up.
        int maxFileCount = 0;
    };

    LogFile() = default;
    LogFile(const LogFileNames& names, const QString& dateFormat, const Limits& limits);

    // Opens the newest file of now's day for appending, then removes old files.
    bool open(const QDateTime& now);
    // False when the line was not written: too long for any file, no file open, or no new file could
    // be opened (the next line tries again).
    bool write(const QByteArray& line, const QDateTime& now);
    void close();

    // The open file's absolute path; empty when none is open.
    QString path() const;
    const LogFileNames& names() const { return m_names; }
    const Limits& limits() const { return m_limits; }
    void setLimits(const Limits& limits) { m_limits = limits; }
    // Deletes the oldest files beyond the count; false when a deletion failed.
    bool removeOldFiles() const;

private:
    bool openFile(const QString& day, int sequence);

    LogFileNames m_names;
    QString m_dateFormat;
    Limits m_limits;
    std::unique_ptr<QFile> m_file;
    // Kept as lines are appended, so that no line asks the file system for it.
    qint64 m_size = 0;
    QDate m_date;
    QString m_day;
};
