// Queues N order-status messages for a host while its receiver is away, then serves the host in
// this process and lets a receiver that acknowledges each message at once take the backlog, over one
// connection or over brief ones it closes and opens again. Prints the time from the first message to the last
// acknowledgement and the process's CPU time over it (nearly all of it the server's: the receiver only frames and
// answers). The database comes from the DB_ variables; run-hl7-benchmark.sh gives it one of its own.
//
//     hl7-status-backlog-benchmark --statuses 1000 [--connection-ms 1000]

#include "ServedHl7Host.h"

#include "db/Hl7DAO.h"
#include "db/SqlConnection.h"
#include "hl7/encoding/StorageText.h"
#include "hl7/messages/v251/ConverterV251.h"
#include "hl7/net/Hl7FrameReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <ctime>

namespace {

const QByteArray startBlock("\x0B", 1);
const QByteArray endBlock("\x1C\x0D", 2);

// The order the status messages report on, as the HIS placed it.
const QByteArray placedOrder = "MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081500||OMG^O19^OMG_O19|"
                               "placed|P|2.5.1\r"
                               "PID|1||P-1^^^CLINIC^MR||BACKLOG^PATIENT\r"
                               "PV1|1|I|WARD1^101^A\r"
                               "ORC|NW|ORD-1^HIS|||SC\r"
                               "TQ1|1||||||20240306100000|20240306110000|R\r"
                               "OBR|1|ORD-1^HIS||XRCHEST^Chest X-ray^L|||||||||||||||ACC-1|||||CT";

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Queues the status messages as the event pass does; false when one cannot be queued.
bool queueStatuses(const Hl7HostSettings& host, int count)
{
    const hl7::v251::ConverterV251 converter(&host);
    std::shared_ptr<hl7::Message> order;
    std::shared_ptr<hl7::Message> answer;
    if (!converter.parseMessage(placedOrder, order, answer))
        return false;
    SqlConnection connection;
    for (int n = 0; n < count; ++n) {
        hl7::StatusFacts facts;
        facts.studyUid = QStringLiteral("1.2.826.0.1.3680043.99.%1").arg(n + 1);
        facts.withTiming = false;
        facts.status = n % 2 ? hl7::OrderStatus::CM : hl7::OrderStatus::IP;
        const std::shared_ptr<hl7::Message> status = converter.createStatusMessage(order, facts);
        if (!status)
            return false;
        status->initHeader(host.serviceIdentificator, QStringLiteral("HIS"), QString());
        if (!Hl7DAO::insertOutgoing(connection, hl7::messageToDbText(status), QStringLiteral("HIS")))
            return false;
    }
    return true;
}

QByteArray controlIdOf(const QByteArray& message)
{
    // Index k of the header's fields is MSH-(k+1).
    return message.left(message.indexOf('\r')).split('|').value(9);
}

QByteArray acknowledgementOf(const QByteArray& message)
{
    const QByteArray controlId = controlIdOf(message);
    return startBlock + "MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081600||ACK^O19^ACK|a-" + controlId
        + "|P|2.5.1\rMSA|AA|" + controlId + endBlock;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A backlog of HL7 status messages taken by an acknowledging "
                                                    "receiver"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("statuses"), QStringLiteral("Status messages to queue."), QStringLiteral("n"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("connection-ms"),
                      QStringLiteral("Closes each connection after this long and opens another; 0: one connection."),
                      QStringLiteral("ms"), QStringLiteral("0")});
    parser.process(app);
    const int count = parser.value(QStringLiteral("statuses")).toInt();
    QTextStream out(stdout);

    const Hl7HostSettings settings = ServedHl7Host::settings();
    if (!queueStatuses(settings, count)) {
        out << "Cannot queue the status messages\n";
        return 1;
    }
    const ServedHl7Host host(settings);
    const int connectionMs = parser.value(QStringLiteral("connection-ms")).toInt();
    Hl7FrameReader reader(startBlock, endBlock, 1 << 20);
    QElapsedTimer timer;
    double cpuAtFirst = 0;
    int received = 0;
    // A message written again as a brief connection closed comes twice.
    QSet<QByteArray> distinct;
    QTcpSocket socket;
    QElapsedTimer connected;
    // Given up a minute after the last message came.
    QElapsedTimer sinceLast;
    sinceLast.start();
    // The first message comes with the first send pass; the clock starts with it.
    while (distinct.size() < count && !sinceLast.hasExpired(60000)) {
        if (socket.state() != QAbstractSocket::ConnectedState
            || (connectionMs > 0 && connected.hasExpired(connectionMs))) {
            if (socket.state() == QAbstractSocket::ConnectedState)
                socket.waitForBytesWritten(10000);
            socket.abort();
            if (!host.connect(socket))
                return 1;
            connected.start();
            reader.clear();
        }
        const int waitMs = connectionMs > 0 ? int(std::max<qint64>(1, connectionMs - connected.elapsed())) : 1000;
        if (!socket.waitForReadyRead(waitMs))
            continue;
        for (const QByteArray& message : reader.append(socket.readAll()).messages) {
            sinceLast.start();
            distinct.insert(controlIdOf(message));
            if (received++ == 0) {
                timer.start();
                cpuAtFirst = processCpuSeconds();
            }
            socket.write(acknowledgementOf(message));
        }
    }
    if (socket.state() == QAbstractSocket::ConnectedState)
        socket.waitForBytesWritten(10000);
    SqlConnection connection;
    QSqlQuery query(connection.database());
    QElapsedTimer settling;
    settling.start();
    while (timer.isValid() && query.exec(QStringLiteral("SELECT COUNT(*) FROM HL7_FOR_SEND")) && query.next()
           && query.value(0).toInt() > 0 && !settling.hasExpired(30000))
        QThread::msleep(1);
    const double seconds = timer.isValid() ? double(timer.nsecsElapsed()) / 1e9 : 0;
    const double cpu = processCpuSeconds() - cpuAtFirst;
    const int left = query.value(0).toInt();
    out << QStringLiteral("%1 queued status messages: %2 received (%3 distinct), %4 left queued, %5 s from the first "
                          "to the last acknowledged, %6 messages/s, %7 s of CPU\n")
               .arg(count)
               .arg(received)
               .arg(distinct.size())
               .arg(left)
               .arg(seconds, 0, 'f', 2)
               .arg(seconds > 0 ? double(distinct.size()) / seconds : 0, 0, 'f', 1)
               .arg(cpu, 0, 'f', 2);
    return distinct.size() == count && left == 0 ? 0 : 1;
}
