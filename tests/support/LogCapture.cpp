/*
 * Points the logger at a temporary folder and searches the file it currently writes, reading it
 * afresh for each question so that new lines are seen.
 */
#include "support/LogCapture.h"

#include "core/logging/Logger.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

LogCapture::LogCapture(const QString& level)
{
    Logger::configureLogging(level, m_dir.path(), 100 * 1024 * 1024, 20);
}

QStringList LogCapture::lines() const
{
    QFile file(Logger::currentLogFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool LogCapture::contains(const QString& text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString& text) const
{
    int found = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (const QString& line : lines())
        found += line.contains(text) ? 1 : 0;
    return found;
}

bool LogCapture::waitFor(const QString& text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // The text is looked for before the deadline is checked, so even a timeout of 0 makes one
    // attempt.
    while (!contains(text)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}
