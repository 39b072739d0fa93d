#pragma once

#include <QStringList>
#include <QTemporaryDir>

// Sends the program's log into a folder of the test's own and reads back what was written.
class LogCapture {
public:
    explicit LogCapture(const QString& level = QStringLiteral("TRACE"));

    QString folder() const { return m_dir.path(); }
    QStringList lines() const;
    bool contains(const QString& text) const;
    // For lines written by other threads: true once a line holds the text, false at the deadline.
    bool waitFor(const QString& text, int timeoutMs = 10000) const;
    int count(const QString& text) const;

private:
    QTemporaryDir m_dir;
};
