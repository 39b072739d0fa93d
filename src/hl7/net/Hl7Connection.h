#pragma once

#include "core/logging/LogLevel.h"
#include "hl7/net/Hl7FrameReader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <memory>

// One TCP connection of an HL7 host, accepted from it or opened towards it: cuts the received
// stream into messages and writes whole frames, reporting each message once all its bytes are
// written. Lives on its host worker's thread; owned through Hl7ConnectionPtr.
class Hl7Connection : public QObject {
    Q_OBJECT
public:
    // A descriptor of 0 makes a connection to be opened towards a host.
    Hl7Connection(QByteArray startBlock, QByteArray endBlock, qintptr socketDescriptor, int receiveLimit);
    ~Hl7Connection() override;

    qintptr descriptor() const { return m_socketDescriptor; }
    // Accepted from a peer, not opened towards a host.
    bool accepted() const { return m_accepted; }
    bool isOpen() const;
    // Closed, or the peer has ended its side though its close was not taken yet: what is written
    // now reaches no reader.
    bool peerEnded() const;
    // The connection has closed, and the peer had ended it in order (a FIN, no reset) with every
    // byte written to it acknowledged: its application read them, for one that closes with unread
    // data resets the connection instead.
    bool peerReadAll() const { return m_peerReadAll; }
    // Once opened, the connection closes itself after this long without a byte read or written;
    // 0 keeps it open.
    void setIdleTimeout(int milliseconds) { m_idleTimeoutMs = milliseconds; }
    // A frame must end this long after its first byte arrived, or the connection closes itself;
    // 0 waits for ever.
    void setFrameTimeout(int milliseconds) { m_frameTimeoutMs = milliseconds; }

    // Nothing under way: no unfinished frame received and nothing left to write.
    bool isIdle() const { return m_reader.buffered() == 0 && m_pendingWrites.empty(); }
    // Milliseconds since the last byte was read or written, or since the connection was opened.
    qint64 idleMs() const { return m_lastActivity.elapsed(); }
    // Milliseconds since the connection was opened; 0 before.
    qint64 openMs() const { return m_opened.isValid() ? m_opened.elapsed() : 0; }

    // TCP keep-alive with 10 s idle time and 5 s between probes.
    static bool setKeepAlive(qintptr descriptor);

signals:
    void closed();
    void receivedMessage(QByteArray message);
    // Every byte of the message with this id has been written; -1 for a message without a row.
    void sended(qint64 id);

public slots:
    // Opens the accepted descriptor.
    void open();
    // Connects to a host, waiting up to 30 s; `selfId` tags the lines of the attempt.
    void open(const QString& host, quint16 port, int selfId);
    void close();
    // Closes an accepted descriptor that is never to be opened.
    void refuse();
    // Writes one frame; a frame whose id is still being written is not written again.
    void sendData(qint64 id, QByteArray data);

private slots:
    void readData();
    void handleWritedBytes(qint64 count);
    void closeIdle();
    void closeUnfinished();
    void takeClose();

private:
    struct PendingWrite {
        qint64 id;
        qint64 bytes;
    };

    void dropSocket();
    // How the peer ended the connection can be read only while the socket lives: Qt closes its
    // descriptor as it takes the end, FIN or reset alike. A second descriptor, taken at the first
    // write, keeps the socket until the end is read.
    void watchEnd();
    void readEnd();
    void connectSocketSignals();
    // A byte went either way: the idle time starts again.
    void markActivity();
    // Logs why at the level and closes the socket at once, if one is open.
    void closeLogged(LogLevel level, const QString& why);
    // The frame deadline runs from the first byte of each unfinished frame.
    void followFrameDeadline(bool frameEnded);

    QByteArray m_startBlock;
    QByteArray m_endBlock;
    std::unique_ptr<QTcpSocket> m_socket;
    qintptr m_socketDescriptor;
    int m_endWatch = -1;
    bool m_accepted = false;
    bool m_peerReadAll = false;
    Hl7FrameReader m_reader;
    std::deque<PendingWrite> m_pendingWrites;
    int m_idleTimeoutMs = 0;
    QTimer m_idleTimer;
    int m_frameTimeoutMs = 0;
    QTimer m_frameTimer;
    QElapsedTimer m_lastActivity;
    QElapsedTimer m_opened;
};

using Hl7ConnectionPtr = std::shared_ptr<Hl7Connection>;

Q_DECLARE_METATYPE(Hl7ConnectionPtr)
