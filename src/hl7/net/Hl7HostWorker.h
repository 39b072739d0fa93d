#pragma once

#include "core/ThrottledCount.h"
#include "core/logging/LogStream.h"
#include "hl7/messages/Message.h"
#include "hl7/net/Hl7Connection.h"
#include "hl7/net/Hl7QueuedMessages.h"
#include "hl7/net/Hl7StatusDelivery.h"
#include "hl7/net/Hl7WorkerOptions.h"
#include "settings/Hl7HostSettings.h"

#include <QEvent>
#include <QObject>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class HL7Converter;
class Hl7Server;
class SqlConnection;

namespace hl7 {
class MSA;
}

// Serves one HL7 host on a thread of its own: listens for it or connects to it (again every
// reconnect interval while it cannot be reached), handles what its connections deliver, answers
// on the connection that delivered the request, and every send interval writes the queued status
// messages addressed to the host's clients, one at a time, each kept in HL7_FOR_SEND until it is
// acknowledged. Started and stopped by posted events.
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
    // A stop began: the host's port refuses connections from now on, before the worker's thread
    // takes up its stop. Safe from any thread.
    void stopAccepting();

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
    bool listen();
    // Under m_mutex.
    void closeListener();
    void wire(const Hl7ConnectionPtr& connection);
    void handleReceived(const QByteArray& bytes, const Hl7Connection* origin);
    void takeAcknowledgement(const hl7::Message& message, bool parsed);
    // Settles the awaited status message when the MSA names it; false when it names another.
    bool settleStatus(const hl7::MSA& msa);
    void closeUnanswerable(const Hl7Connection* origin);
    // Encodes and writes the answer on `origin` alone, the connection that delivered what it
    // answers, or drops it when that one is closed. The id is its HL7_FOR_SEND row, deleted once
    // written or dropped (-1: none).
    void sendAnswer(qint64 id, const std::shared_ptr<hl7::Message>& answer, const Hl7Connection* origin);
    // Logs the answer as dropped and removes its row.
    void dropAnswer(qint64 id, const QString& answer);
    // The answers the closed connection had not written yet are dropped.
    void dropUnwritten(const Hl7Connection* closed);
    // Closes the idle connection that has been silent the longest; false when none is idle. Called
    // with the mutex held.
    bool closeLongestIdle();
    void forgetInFlight(const Hl7Connection* connection);
    // Reads the host's queue and writes the status message that is due.
    void sendQueued();
    // The host's rows of the table, once the removals that failed before went through; none when
    // the table cannot be read.
    std::optional<QVector<Hl7OutgoingMessage>> readQueue();
    struct QueuedStatus {
        qint64 id;
        std::shared_ptr<hl7::Message> message;
    };
    // Writes the awaited status message again when its time came, or the first one queued, from
    // the queue as last read.
    void sendStatus();
    // The first queued status message for the host; rows the host is not to get are removed.
    std::optional<QueuedStatus> firstStatus();
    // Writes the status message due from the queue as last read.
    void sendDueStatus();
    // Writes the message when it is due; false when it was given up, so the next one may go.
    bool attemptStatus(const QueuedStatus& status);
    // Which limit the given up status message met, for its WARN line.
    QString givenUpWhy(Hl7StatusDelivery::Step step) const;
    // A status pass once the shortest wait for a late answer is over.
    void startLateAnswerTimer(qint64 waitMs);
    QByteArray frameOf(const std::shared_ptr<hl7::Message>& message) const;
    struct Written {
        // The open connections the frame was handed to.
        std::vector<const Hl7Connection*> connections;
        // The shortest wait for a late answer left on the open connections it was not handed to; 0: none.
        qint64 waitMs = 0;
    };
    // Hands the status frame to the open connections it may go on now.
    Written writeToAll(qint64 id, const QByteArray& frame);
    // Removes the row from the queue and the table; a row the table could not lose now is never
    // sent again, and removeLeft() tries again at each pass.
    void removeQueued(qint64 id);
    void removeLeft(SqlConnection& connection);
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
        // What the line of the answer names when it is dropped.
        QString answer;
    };
    // Answers handed to a connection and not yet written.
    std::map<qint64, InFlight> m_inFlight;
    // Connections closed at the cap for new ones: a reconnect loop or a scan would log each.
    ThrottledCount m_closedForNew;
    ThrottledCount m_refusedAtCap;
    Hl7StatusDelivery m_statuses;
    Hl7QueuedMessages m_queued;
    int m_reconnectTimerId = 0;
    int m_sendTimerId = 0;
    int m_lateAnswerTimerId = 0;
    bool m_stopedEmitted = false;
    bool m_stopping = false;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_reconnectPending{false};
    mutable std::mutex m_mutex;
    // The listening socket, under m_mutex, for stopAccepting(); -1 once closed.
    qintptr m_listeningDescriptor = -1;
    const int m_workerNumber;
};
