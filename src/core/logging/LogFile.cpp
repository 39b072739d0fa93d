/*
 * Appends log lines to one open file and moves to another when the day changes or the size limit
 * is near. write() decides when to move, open() picks the file for a date, and both rely on
 * openFile() to swap the files and then prune old ones.
 */
#include "core/logging/LogFile.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

LogFile::LogFile(const LogFileNames& names, const QString& dateFormat, const Limits& limits)
    : m_names(names), m_dateFormat(dateFormat), m_limits(limits)
{
}

bool LogFile::open(const QDateTime& now)
{
    const QString day = now.toString(m_dateFormat);
    // A day without files has last sequence 0, which becomes 1, its first file.
    if (!openFile(day, std::max(1, m_names.lastSequence(day))))
        return false;
    m_date = now.date();
    return true;
}

bool LogFile::write(const QByteArray& line, const QDateTime& now)
{
    // One more byte than the line, as the limit has always been checked.
    const qint64 needed = line.size() + 1;
    // With a limit of 100 bytes, a line of 99 needs 100 and is refused; 98 is the longest
    // accepted.
    if (needed >= m_limits.maxFileSize || !m_file)
        return false;
    if (now.date() != m_date && !open(now))
        return false;
    // With the same limit and 60 bytes in the file, a line of 39 needs 40 and so starts the next
    // file.
    if (m_size + needed >= m_limits.maxFileSize && !openFile(m_day, m_names.lastSequence(m_day) + 1))
        return false;
    const qint64 written = m_file->write(line);
    m_file->flush();
    // A failed write returns -1, which must not lower the counted size.
    if (written > 0)
        m_size += written;
    return true;
}

void LogFile::close()
{
    if (!m_file)
        return;
    m_file->close();
    m_file.reset();
}

QString LogFile::path() const
{
    return m_file ? QFileInfo(*m_file).absoluteFilePath() : QString();
}

bool LogFile::removeOldFiles() const
{
    if (m_limits.maxFileCount < 1 || m_names.pattern().isEmpty())
        return true;
    QFileInfoList files = m_names.existing();
    const QString open = path();
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const QFileInfo& file) { return file.absoluteFilePath() == open; }),
                files.end());
    // The open file takes one place of the count: with a limit of 3, two others stay.
    const int keptBesideTheOpenOne = m_limits.maxFileCount - (open.isEmpty() ? 0 : 1);
    bool allRemoved = true;
    // The list is oldest first. A failed deletion is remembered, but the loop goes on to the next
    // file.
    while (files.size() > keptBesideTheOpenOne)
        allRemoved &= QFile::remove(files.takeFirst().absoluteFilePath());
    return allRemoved;
}

// The new file is opened before the old one is closed, so that a failed open leaves the old one to
// try again from.
bool LogFile::openFile(const QString& day, int sequence)
{
    auto file = std::make_unique<QFile>(m_names.path(day, sequence));
    if (!file->open(QIODevice::Append | QIODevice::Text))
        return false;
    close();
    // Appending to an existing file counts what it already holds towards the limit.
    m_size = file->size();
    m_file = std::move(file);
    m_day = day;
    // The result is ignored: a failed clean-up does not make the opening fail.
    removeOldFiles();
    return true;
}
