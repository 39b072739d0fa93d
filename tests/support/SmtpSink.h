#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

// A real SMTP server on a free loopback port (aiosmtpd, through support/smtp_sink.py) that keeps
// every accepted message in a folder of its own; stopped with the object.
class SmtpSink {
public:
    struct Options {
        // Required AUTH credentials; none when the user is empty.
        QString user;
        QString password;
        // STARTTLS is offered when both are given.
        QString certFile;
        QString keyFile;
        // The first DATA commands answered with 451.
        int failFirst = 0;
    };

    explicit SmtpSink(const Options& options);
    SmtpSink() : SmtpSink(Options()) { }
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }
    // The number of messages accepted so far.
    int messageCount() const;
    bool waitForMessages(int count, int timeoutMs = 20000) const;
    // The n-th accepted message (from 1) as it arrived after DATA, dots unstuffed.
    QByteArray message(int number) const;
    // Its envelope: "from" and the list "to".
    QJsonObject envelope(int number) const;
    // What Python's e-mail parser reads from it (support/mime_summary.py).
    QJsonObject mimeSummary(int number) const;

private:
    QString path(int number, const QString& extension) const;

    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_running = false;
};
