#pragma once

#include "core/logging/LogStream.h"
#include "hl7/messages/Message.h"
#include "hl7/net/Hl7Connection.h"
#include "hl7/net/Hl7WorkerOptions.h"
#include "settings/Hl7HostSettings.h"

#include <QEvent>
#include <QObject>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

class HL7Converter;
class Hl7Server;
class SqlConnection;

// Serves one HL7 host on a thread of its own: listens for it or connects to it (again every
// reconnect interval while it cannot be reached), handles what its connections deliver, answers
// on the connection that delivered the request, and every send interval writes the queued
// HL7_FOR_SEND rows addressed to the host's clients. Started and stopped by posted events.
class Hl7HostWorker : public QObject {
    Q_OBJECT
public:
    static constexpr QEvent::Type startEvent = QEvent::Type(1001);
    static constexpr QEvent::Type stopEvent = QEvent::Type(1002);

    explicit Hl7HostWorker(const Hl7HostSettings& host, const Hl7WorkerOptions& options = {});
    ~Hl7HostWorker() override;

    // Both are fixed at construction, so other threads may read them.
    const Hl7HostSettings& host() const { return m_host; }
    // None for a version other than 2.3.1 and 2.5.1.
    const HL7Converter* converter() const { return m_converter.get(); }
    // Listening or connected, or about to reconnect. Safe from any thread.
    bool isActive() const;

    // Encodes and writes the message on every connection, or, as an answer, on `target` alone: the
    // connection that delivered what it answers, the answer being dropped once that one is closed.
    // The id is its HL7_FOR_SEND row, deleted once written or dropped (-1: none).
    void sendMessage(qint64 id, const std::shared_ptr<hl7::Message>& message, const Hl7Connection* target = nullptr);

signals:
    void stoped();

public slots:
    void start();
    void stop();
    void addConnection(Hl7ConnectionPtr connection);
    void handleMessage(QByteArray bytes);
    void removeConnection();
    void sendedMsg(qint64 id);

protected:
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void wire(const Hl7ConnectionPtr& connection);
    void handleReceived(const QByteArray& bytes, const Hl7Connection* origin);
    void closeUnanswerable(const Hl7Connection* origin);
    void sendAnswer(qint64 id, const hl7::Message& answer, const QByteArray& frame, const Hl7Connection& origin);
    // Logs the answer as dropped and removes its row.
    void dropAnswer(qint64 id, const QString& answer);
    // What the closed connection had not written yet: its answers are dropped, queued status
    // messages go out again with the next send.
    void dropUnwritten(const Hl7Connection* closed);
    // Closes the idle connection that has been silent the longest; false when none is idle. Called
    // with the mutex held.
    bool closeLongestIdle();
    void forgetInFlight(const Hl7Connection* connection);
    void sendQueued();
    // Removes a queued message; a failure is logged.
    static void removeQueued(SqlConnection& connection, quint64 id);
    void emitStopedOnce();
    void killTimer(int& timerId);
    LogStream log(LogLevel level) const;

    const Hl7HostSettings m_host;
    const Hl7WorkerOptions m_options;
    std::unique_ptr<HL7Converter> m_converter;
    Hl7Server* m_server;
    std::vector<Hl7ConnectionPtr> m_connections;
    struct InFlight {
        const Hl7Connection* connection;
        // What the line of a dropped answer names; empty for a message that is no answer.
        QString answer;
    };
    // Queued rows handed to a connection and not yet written, so the send timer leaves them.
    std::map<qint64, InFlight> m_inFlight;
    int m_reconnectTimerId = 0;
    int m_sendTimerId = 0;
    bool m_stopedEmitted = false;
    bool m_stopping = false;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_reconnectPending{false};
    mutable std::mutex m_mutex;
    const int m_workerNumber;
};
