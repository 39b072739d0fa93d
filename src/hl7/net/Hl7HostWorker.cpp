#include "hl7/net/Hl7HostWorker.h"

#include "core/Guarded.h"
#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "db/SqlConnection.h"
#include "hl7/encoding/CodeTables.h"
#include "hl7/encoding/ParserLog.h"
#include "hl7/net/Hl7OrderHandler.h"
#include "hl7/net/Hl7Server.h"
#include "hl7/messages/MessageACK.h"
#include "hl7/messages/MessageCodes.h"
#include "hl7/messages/OrderResponseMessage.h"
#include "hl7/segments/MSA.h"
#include "hl7/messages/v231/ConverterV231.h"
#include "hl7/messages/v251/ConverterV251.h"

#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <iterator>
#include <set>

#include <sys/socket.h>

using namespace hl7;

namespace {

std::atomic<int> workerCount{255};

std::unique_ptr<HL7Converter> converterFor(const Hl7HostSettings* host, int clockSkewSeconds)
{
    if (host->hl7Version == QLatin1String("2.3.1"))
        return std::make_unique<v231::ConverterV231>(host, clockSkewSeconds);
    if (host->hl7Version == QLatin1String("2.5.1"))
        return std::make_unique<v251::ConverterV251>(host, clockSkewSeconds);
    return nullptr;
}

// The MSA of an acknowledgement or an order response; none for other messages.
std::shared_ptr<MSA> msaOf(const Message& message)
{
    if (const auto* ack = dynamic_cast<const MessageACK*>(&message))
        return ack->msa;
    if (const auto* order = dynamic_cast<const OrderResponseMessage*>(&message))
        return order->msa;
    return nullptr;
}

QString acknowledgementText(const MSA& msa)
{
    return QStringLiteral("Message %1 acknowledged with %2")
               .arg(QString::fromLatin1(msa.controlId), ackCodeText(msa.ackCode))
        + (msa.errorCondition == MSA::noErrorCondition
               ? QString()
               : QStringLiteral(", error condition %1").arg(msa.errorCondition));
}

// The answer and the message it answers by their control ids, as a dropped answer's line names them.
QString answerName(const Message& answer)
{
    const std::shared_ptr<MSA> msa = msaOf(answer);
    return QStringLiteral("Answer %1 to message %2")
        .arg(QString::fromLatin1(answer.msh ? answer.msh->controlId : QByteArray()),
             QString::fromLatin1(msa ? msa->controlId : QByteArray()));
}

enum class QueuedRule { Send, Keep, Drop };

// Answers leave only on the connection that delivered what they answer, never with the queue: a
// later connection of the host may be another sender's, who would take them for its own answers.
// Status messages go out while the host wants them.
QueuedRule ruleFor(MessageType type, const Hl7HostSettings& host)
{
    const auto when = [](bool flag) { return flag ? QueuedRule::Send : QueuedRule::Keep; };
    if (isAnswerType(type))
        return QueuedRule::Keep;
    switch (type) {
    case MessageType::OMI_O23:
        return when(host.outOmi);
    case MessageType::OMG_O19:
        return when(host.outOmg);
    default:
        return QueuedRule::Drop;
    }
}

}

Hl7HostWorker::Hl7HostWorker(const Hl7HostSettings& host, const Hl7WorkerOptions& options)
    : m_host(host),
      m_options(options),
      m_converter(converterFor(&m_host, m_options.clockSkewSeconds)),
      m_statuses(m_options.ackTimeoutMs, m_options.statusAttempts, m_options.unreadWrites, m_options.lateAnswerMs),
      m_workerNumber(++workerCount)
{
    Hl7Server::Options serverOptions{QByteArray(1, char(m_host.startByte)),
                                     m_host.endByte,
                                     m_host.id,
                                     m_host.hostIp,
                                     m_options.receiveLimit,
                                     m_options.idleTimeoutMs,
                                     m_options.frameTimeoutMs};
    m_server = new Hl7Server(std::move(serverOptions), this);
    connect(m_server, &Hl7Server::receiveConnection, this, &Hl7HostWorker::addConnection);
}

Hl7HostWorker::~Hl7HostWorker()
{
    if (thread() != QThread::currentThread())
        log(LogLevel::Fatal) << "destruct from another thread";
    std::lock_guard<std::mutex> lock(m_mutex);
    closeListener();
    for (const Hl7ConnectionPtr& connection : m_connections) {
        connection->disconnect(this);
        connection->close();
    }
    m_connections.clear();
}

LogStream Hl7HostWorker::log(LogLevel level) const
{
    return LogStream(level, m_workerNumber, LogModuleTag::Hl7);
}

// A listening socket shut for reading refuses new connections at once; the worker's thread closes
// it later. Its number stays ours until then: the close takes the same lock.
void Hl7HostWorker::stopAccepting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_listeningDescriptor >= 0)
        ::shutdown(int(m_listeningDescriptor), SHUT_RD);
}

bool Hl7HostWorker::listen()
{
    if (!m_server->listen(QHostAddress::Any, m_host.port))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeningDescriptor = m_server->socketDescriptor();
    return true;
}

void Hl7HostWorker::closeListener()
{
    m_listeningDescriptor = -1;
    m_server->close();
}

bool Hl7HostWorker::isActive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_host.ConnectionType == Hl7HostSettings::TcpServer)
        return m_listening || !m_connections.empty();
    return !m_connections.empty() || m_reconnectPending;
}

void Hl7HostWorker::customEvent(QEvent* event)
{
    if (event->type() == startEvent)
        start();
    else if (event->type() == stopEvent)
        stop();
    else
        QObject::customEvent(event);
}

void Hl7HostWorker::killTimer(int& timerId)
{
    if (timerId == 0)
        return;
    QObject::killTimer(timerId);
    timerId = 0;
}

void Hl7HostWorker::start()
{
    killTimer(m_reconnectTimerId);
    m_reconnectPending = false;
    log(LogLevel::Debug) << "Start worker " << m_host.id;
    if (m_sendTimerId == 0)
        m_sendTimerId = startTimer(m_options.sendIntervalMs, Qt::CoarseTimer);
    m_stopedEmitted = false;
    m_stopping = false;
    switch (m_host.ConnectionType) {
    case Hl7HostSettings::TcpServer:
        m_listening = m_server->isListening() || listen();
        if (!m_listening)
            log(LogLevel::Error) << "Cannot listen port " << m_host.port << " error: " << m_server->errorString();
        return;
    case Hl7HostSettings::TcpClient: {
        // A start posted while a connect was under way finds the host connected.
        if (isActive())
            return;
        auto connection = std::make_shared<Hl7Connection>(QByteArray(1, char(m_host.startByte)), m_host.endByte, 0,
                                                          m_options.receiveLimit);
        connection->open(m_host.hostIp, m_host.port, m_host.id);
        if (connection->isOpen()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            wire(connection);
            m_connections.push_back(connection);
            return;
        }
        log(LogLevel::Error) << "Cannot connect to " << m_host.hostIp << ":" << m_host.port << ". Retry after "
                             << m_options.reconnectIntervalMs / 1000 << " seconds";
        m_reconnectTimerId = startTimer(m_options.reconnectIntervalMs, Qt::CoarseTimer);
        m_reconnectPending = true;
        return;
    }
    case 0:
        log(LogLevel::Error) << "Cannot start unknown connection type for HL7 host id " << m_host.id;
        return;
    default:
        return;
    }
}

void Hl7HostWorker::stop()
{
    m_stopping = true;
    killTimer(m_reconnectTimerId);
    m_reconnectPending = false;
    log(LogLevel::Debug) << "Stop worker " << m_host.id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        closeListener();
    }
    m_listening = false;
    std::vector<Hl7ConnectionPtr> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        open = m_connections;
    }
    // Each close queues removeConnection, which reports the stop after the last one.
    for (const Hl7ConnectionPtr& connection : open)
        connection->close();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connections.empty())
        emitStopedOnce();
}

void Hl7HostWorker::emitStopedOnce()
{
    if (m_stopedEmitted)
        return;
    m_stopedEmitted = true;
    log(LogLevel::Trace) << "emit stoped";
    emit stoped();
}

void Hl7HostWorker::wire(const Hl7ConnectionPtr& connection)
{
    connect(connection.get(), &Hl7Connection::closed, this, &Hl7HostWorker::removeConnection, Qt::QueuedConnection);
    connect(connection.get(), &Hl7Connection::receivedMessage, this, &Hl7HostWorker::handleMessage,
            Qt::QueuedConnection);
    connect(connection.get(), &Hl7Connection::sended, this, &Hl7HostWorker::sendedMsg, Qt::QueuedConnection);
    // A status message due goes on a new connection once it is open, not at the next send pass: a
    // receiver's connections may all be shorter than the send interval.
    QMetaObject::invokeMethod(this, &Hl7HostWorker::sendDueStatus, Qt::QueuedConnection);
}

void Hl7HostWorker::addConnection(Hl7ConnectionPtr connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (int(m_connections.size()) >= m_options.maxConnections && !closeLongestIdle()) {
            m_refusedAtCap.log([worker = m_workerNumber, cap = m_options.maxConnections](long due) {
                LogStream(LogLevel::Warn, worker, LogModuleTag::Hl7)
                    << "Connection refused: the host already holds " << cap << " connections, none of them idle"
                    << ThrottledCount::heldBack(due);
            });
            connection->refuse();
            return;
        }
        m_connections.push_back(connection);
    }
    wire(connection);
    connection->open();
}

// Every connection of a listening host comes from the host's one address, so a newcomer at the cap
// is most likely the sender itself coming back: the connection idle the longest makes room for it.
bool Hl7HostWorker::closeLongestIdle()
{
    auto longest = m_connections.end();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if ((*it)->isIdle() && (longest == m_connections.end() || (*it)->idleMs() > (*longest)->idleMs()))
            longest = it;
    }
    if (longest == m_connections.end())
        return false;
    const Hl7ConnectionPtr closing = *longest;
    m_closedForNew.log(
        [worker = m_workerNumber, cap = m_options.maxConnections, idle = closing->idleMs() / 1000](long due) {
            LogStream(LogLevel::Info, worker, LogModuleTag::Hl7)
                << "The host holds " << cap << " connections; the one idle for " << idle << " s is closed for a new one"
                << ThrottledCount::heldBack(due);
        });
    m_connections.erase(longest);
    // Being idle, it has written all it was given; the reports still queued remove the rows.
    forgetInFlight(closing.get());
    m_statuses.closed(*closing);
    closing->disconnect(this);
    closing->close();
    // Messages it delivered may still wait to be handled and name it: it is released after them.
    QMetaObject::invokeMethod(
        this, [closing] {}, Qt::QueuedConnection);
    return true;
}

void Hl7HostWorker::forgetInFlight(const Hl7Connection* connection)
{
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();)
        it = it->second.connection == connection ? m_inFlight.erase(it) : std::next(it);
}

void Hl7HostWorker::dropUnwritten(const Hl7Connection* closed)
{
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        if (it->second.connection != closed) {
            ++it;
            continue;
        }
        dropAnswer(it->first, it->second.answer);
        it = m_inFlight.erase(it);
    }
}

void Hl7HostWorker::removeConnection()
{
    const auto* closed = qobject_cast<const Hl7Connection*>(sender());
    if (!closed)
        return;
    // What the connection wrote was reported before it closed.
    dropUnwritten(closed);
    // A message the connection closed on goes on the next one at once, open already or not.
    if (m_statuses.closed(*closed) && !m_stopping)
        QMetaObject::invokeMethod(this, &Hl7HostWorker::sendDueStatus, Qt::QueuedConnection);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() != closed)
            continue;
        (*it)->disconnect(this);
        m_connections.erase(it);
        break;
    }
    if (m_stopping) {
        if (m_connections.empty() && !m_server->isListening())
            emitStopedOnce();
        return;
    }
    if (m_host.ConnectionType == Hl7HostSettings::TcpClient && m_connections.empty() && m_reconnectTimerId == 0) {
        m_reconnectTimerId = startTimer(m_options.reconnectIntervalMs, Qt::CoarseTimer);
        m_reconnectPending = true;
    }
}

void Hl7HostWorker::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (m_stopping) {
        QObject::killTimer(id);
        if (id == m_reconnectTimerId)
            m_reconnectTimerId = 0;
        if (id == m_sendTimerId)
            m_sendTimerId = 0;
        if (id == m_lateAnswerTimerId)
            m_lateAnswerTimerId = 0;
        return;
    }
    if (id == m_reconnectTimerId) {
        killTimer(m_reconnectTimerId);
        start();
        return;
    }
    if (id == m_lateAnswerTimerId) {
        killTimer(m_lateAnswerTimerId);
        sendDueStatus();
        return;
    }
    if (id == m_sendTimerId)
        sendQueued();
}

void Hl7HostWorker::sendQueued()
{
    if (!m_converter)
        return;
    const std::optional<QVector<Hl7OutgoingMessage>> rows = readQueue();
    if (!rows)
        return;
    m_queued.take(*rows, [this](const QString& text) { return m_converter->messageFromDbText(text); });
    sendStatus();
}

std::optional<QVector<Hl7OutgoingMessage>> Hl7HostWorker::readQueue()
{
    SqlConnection connection;
    removeLeft(connection);
    DbResult<QVector<Hl7OutgoingMessage>> rows
        = Hl7DAO::selectOutgoing(connection, m_host.externalClientsIdentificators);
    if (!rows) {
        log(LogLevel::Warn) << "Cannot read the queued HL7 messages: " << rows.error().text();
        return std::nullopt;
    }
    return std::move(rows).value();
}

void Hl7HostWorker::sendDueStatus()
{
    // Every new connection asks: the queue as last read is in memory, so a write waits for no
    // database connection.
    if (!m_converter || m_stopping || m_queued.rows().empty())
        return;
    sendStatus();
}

void Hl7HostWorker::sendStatus()
{
    // The awaited message keeps its place before the others until it is settled.
    if (const std::optional<qint64> awaited = m_statuses.awaitedRow()) {
        const std::shared_ptr<Message> message = m_queued.message(*awaited);
        if (message && attemptStatus({*awaited, message}))
            return;
        // Another worker whose host serves the same client may have had it acknowledged.
        m_statuses.forget();
    }
    while (const std::optional<QueuedStatus> status = firstStatus()) {
        if (attemptStatus(*status))
            return;
    }
}

std::optional<Hl7HostWorker::QueuedStatus> Hl7HostWorker::firstStatus()
{
    std::vector<qint64> dropped;
    std::optional<QueuedStatus> first;
    for (const auto& [id, message] : m_queued.rows()) {
        const QueuedRule rule = message ? ruleFor(message->messageType, m_host) : QueuedRule::Keep;
        if (rule == QueuedRule::Drop)
            dropped.push_back(id);
        if (rule == QueuedRule::Send) {
            first = QueuedStatus{id, message};
            break;
        }
    }
    for (const qint64 id : dropped)
        removeQueued(id);
    return first;
}

bool Hl7HostWorker::attemptStatus(const QueuedStatus& status)
{
    const QByteArray controlId = status.message->msh ? status.message->msh->controlId : QByteArray();
    const Hl7StatusDelivery::Step step = m_statuses.next(status.id);
    if (step == Hl7StatusDelivery::Step::Wait)
        return true;
    if (step != Hl7StatusDelivery::Step::Write) {
        log(LogLevel::Warn) << "Status message " << QString::fromLatin1(controlId) << " dropped: " << givenUpWhy(step);
        m_statuses.forget();
        removeQueued(status.id);
        return false;
    }
    // A message that cannot be encoded stays queued, and so do the ones after it.
    const QByteArray frame = frameOf(status.message);
    if (frame.isEmpty())
        return true;
    const Written written = writeToAll(status.id, frame);
    m_statuses.written(status.id, controlId, written.connections);
    if (!written.connections.empty())
        QTimer::singleShot(m_statuses.heldWaitMs(), Qt::PreciseTimer, this, [this] { m_statuses.countHeld(); });
    else if (written.waitMs > 0)
        startLateAnswerTimer(written.waitMs);
    return true;
}

QString Hl7HostWorker::givenUpWhy(Hl7StatusDelivery::Step step) const
{
    if (step == Hl7StatusDelivery::Step::Unanswered)
        return QStringLiteral("no acknowledgement after %1 attempts").arg(m_options.statusAttempts);
    return QStringLiteral("no acknowledgement after %1 unread writes: their connections were reset or closed "
                          "with no sign of a reader")
        .arg(m_options.unreadWrites);
}

void Hl7HostWorker::startLateAnswerTimer(qint64 waitMs)
{
    killTimer(m_lateAnswerTimerId);
    m_lateAnswerTimerId = startTimer(int(waitMs), Qt::PreciseTimer);
}

QByteArray Hl7HostWorker::frameOf(const std::shared_ptr<Message>& message) const
{
    if (!message || !m_converter)
        return QByteArray();
    if (m_host.ConnectionType != Hl7HostSettings::TcpClient && m_host.ConnectionType != Hl7HostSettings::TcpServer) {
        if (m_host.ConnectionType == 0)
            log(LogLevel::Warn) << "Cannot send message for unknown host type";
        return QByteArray();
    }
    return m_converter->encodeMessage(message);
}

Hl7HostWorker::Written Hl7HostWorker::writeToAll(qint64 id, const QByteArray& frame)
{
    Written written;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Hl7ConnectionPtr& connection : m_connections) {
        // A peer gone already, a TCP check say, would take the message unread.
        if (connection->peerEnded())
            continue;
        if (const qint64 waitMs = m_statuses.waitOn(*connection); waitMs > 0) {
            written.waitMs = written.waitMs == 0 ? waitMs : std::min(written.waitMs, waitMs);
            continue;
        }
        connection->sendData(id, frame);
        written.connections.push_back(connection.get());
    }
    return written;
}

void Hl7HostWorker::sendAnswer(qint64 id, const std::shared_ptr<Message>& answer, const Hl7Connection* origin)
{
    log(LogLevel::Trace) << Q_FUNC_INFO;
    const QByteArray frame = frameOf(answer);
    if (frame.isEmpty())
        return;
    const QString name = answerName(*answer);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Hl7ConnectionPtr& connection : m_connections) {
            if (connection.get() != origin || !connection->isOpen())
                continue;
            if (id >= 0)
                m_inFlight[id] = {origin, name};
            connection->sendData(id, frame);
            return;
        }
    }
    dropAnswer(id, name);
}

void Hl7HostWorker::dropAnswer(qint64 id, const QString& answer)
{
    log(LogLevel::Warn) << answer << " dropped: the connection it came on is closed";
    if (id < 0)
        return;
    removeQueued(id);
}

void Hl7HostWorker::sendedMsg(qint64 id)
{
    // A status message leaves the queue with its acknowledgement, not once written.
    if (id < 0 || m_statuses.awaitedRow() == id)
        return;
    m_inFlight.erase(id);
    removeQueued(id);
}

void Hl7HostWorker::removeQueued(qint64 id)
{
    SqlConnection connection;
    const DbStatus removed = Hl7DAO::removeOutgoing(connection, quint64(id));
    m_queued.remove(id, !removed);
    if (!removed)
        LogStream(LogLevel::Warn, -1, LogModuleTag::Hl7)
            << "Cannot remove sended HL7 message from DB: " << removed.error().text();
}

void Hl7HostWorker::removeLeft(SqlConnection& connection)
{
    // The next reading of the table tells which removals went through this time.
    for (const qint64 id : std::set<qint64>(m_queued.left())) {
        if (!Hl7DAO::removeOutgoing(connection, quint64(id)))
            return;
    }
}

void Hl7HostWorker::handleMessage(QByteArray bytes)
{
    log(LogLevel::Trace) << Q_FUNC_INFO << " start";
    // A stopped worker's settings are gone or replaced: what its connections delivered before
    // they closed is not taken.
    if (m_stopping) {
        log(LogLevel::Warn) << "Message received while the host stops; dropped";
        return;
    }
    const auto* origin = qobject_cast<const Hl7Connection*>(sender());
    currentHl7HostId = origin ? int(origin->descriptor()) : m_host.id;
    // Nothing a peer sends may end the process.
    runGuarded([&] { handleReceived(bytes, origin); },
               [](const Escaped& escaped) {
                   LogStream(LogLevel::Error, currentHl7HostId, LogModuleTag::Hl7)
                       << "Cannot handle HL7 message: " << escaped.what();
               });
    currentHl7HostId = -1;
    // The peer's first frame, taken after a late answer in it had its say, ends the connection's
    // wait for one.
    if (origin && origin->isOpen() && m_statuses.heard(*origin))
        sendDueStatus();
    log(LogLevel::Trace) << Q_FUNC_INFO << " end";
}

// A frame without even a header to answer to: the peer does not speak HL7, and keeping its
// connection would only invite more.
void Hl7HostWorker::closeUnanswerable(const Hl7Connection* origin)
{
    LogStream(LogLevel::Warn, currentHl7HostId, LogModuleTag::Hl7)
        << "Received frame is no HL7 message that can be answered; connection closed";
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Hl7ConnectionPtr& connection : m_connections) {
        if (connection.get() == origin)
            QMetaObject::invokeMethod(connection.get(), &Hl7Connection::close, Qt::QueuedConnection);
    }
}

void Hl7HostWorker::handleReceived(const QByteArray& bytes, const Hl7Connection* origin)
{
    if (!m_converter) {
        LogStream(LogLevel::Error, currentHl7HostId, LogModuleTag::Hl7)
            << "No HL7 version '" << m_host.hl7Version << "' for this host; message dropped";
        return;
    }
    const QString receiveTime = utcTimestampText();
    std::shared_ptr<Message> message;
    std::shared_ptr<Message> answer;
    const bool parsed = m_converter->parseMessage(bytes, message, answer);
    LogStream(LogLevel::Debug, currentHl7HostId, LogModuleTag::Hl7) << "Received msg";
    // Answers are matched to what they answer by their MSA-2 alone, whichever application sent
    // them.
    if (message && isAnswerType(message->messageType)) {
        takeAcknowledgement(*message, parsed);
        return;
    }
    if (parsed && !m_host.externalClientsIdentificators.contains(message->msh->sendingApplication)) {
        LogStream(LogLevel::Warn, currentHl7HostId, LogModuleTag::Hl7)
            << "Message from unknown sending application '" << message->msh->sendingApplication << "' refused";
        sendAnswer(-1,
                   m_converter->makeErrorAnswer(message->msh, errorAt("MSH", 3, ErrorCode::ApplicationInternalError)),
                   origin);
        return;
    }
    if (answer) {
        LogStream(LogLevel::Debug, currentHl7HostId, LogModuleTag::Hl7) << "send ack";
        sendAnswer(-1, answer, origin);
    }
    if (!parsed && !answer) {
        closeUnanswerable(origin);
        return;
    }
    if (!parsed)
        return;
    LogStream(LogLevel::Debug, currentHl7HostId, LogModuleTag::Hl7) << "parsed message " << int(message->messageType);
    Hl7OrderHandler handler(
        *m_converter, m_host, m_workerNumber,
        [this, origin](qint64 id, const std::shared_ptr<Message>& reply) { sendAnswer(id, reply, origin); });
    handler.handle(message, receiveTime);
}

// What the host said of a message the system sent, in an acknowledgement or an order response;
// the answer itself is never answered.
void Hl7HostWorker::takeAcknowledgement(const Message& message, bool parsed)
{
    const std::shared_ptr<MSA> msa = msaOf(message);
    if (!parsed || !msa) {
        LogStream(LogLevel::Warn, currentHl7HostId, LogModuleTag::Hl7)
            << "Received acknowledgement cannot be read; it is not answered";
        return;
    }
    if (settleStatus(*msa))
        return;
    const bool accepted = msa->ackCode == AckCode::AA || msa->ackCode == AckCode::CA;
    LogStream(accepted ? LogLevel::Debug : LogLevel::Warn, currentHl7HostId, LogModuleTag::Hl7)
        << acknowledgementText(*msa);
}

bool Hl7HostWorker::settleStatus(const MSA& msa)
{
    const std::optional<qint64> row = m_statuses.awaitedBy(msa.controlId);
    if (!row)
        return false;
    using Verdict = Hl7StatusDelivery::Verdict;
    const Verdict verdict = Hl7StatusDelivery::verdictOf(msa.ackCode);
    const char* outcome = verdict == Verdict::Retry ? "; it is sent again"
        : verdict == Verdict::Refused               ? "; it is not sent again"
                                                    : "";
    LogStream(verdict == Verdict::Delivered ? LogLevel::Debug : LogLevel::Warn, currentHl7HostId, LogModuleTag::Hl7)
        << acknowledgementText(msa) << outcome;
    if (verdict == Verdict::Retry) {
        m_statuses.retry();
        return true;
    }
    m_statuses.answered();
    removeQueued(*row);
    // The next status message need not wait for the send timer: it was read with this one, and
    // the queue is read again only when none is left.
    sendStatus();
    if (!m_statuses.awaitedRow())
        sendQueued();
    return true;
}
