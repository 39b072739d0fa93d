// Sends N new OMG^O19 orders over one connection to an HL7 host served in this process, each
// after the answer to the one before (as HL7 senders wait for theirs), and prints orders per second,
// answered and in the worklist. The database comes from the DB_ variables; run-hl7-benchmark.sh
// gives it one of its own.
//
//     hl7-orders-benchmark --orders 1000

#include "ServedHl7Host.h"

#include "db/SqlConnection.h"
#include "hl7/net/Hl7FrameReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTextStream>

namespace {

// MLLP framing: a vertical tab opens a message, a file separator and a carriage return close it.
// The reader in main gets the same pair to cut out the answers.
const QByteArray startBlock("\x0B", 1);
const QByteArray endBlock("\x1C\x0D", 2);

QByteArray order(int n)
{
    const QByteArray id = QByteArray::number(n);
    // The number goes into the control ID, patient ID, order number and accession number, so no
    // two orders of a run share one: n = 7 gives b-7, P-7, ORD-7 and ACC-7. AL in MSH-16 asks for
    // an application answer every time, which main waits for.
    return startBlock + "MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081500||OMG^O19^OMG_O19|b-" + id
        + "|P|2.5.1||||AL\r"
          "PID|1||P-"
        + id
        + "^^^CLINIC^MR||BENCH^PATIENT||19851224|F\r"
          "PV1|1|I|WARD1^101^A\r"
          "ORC|NW|ORD-"
        + id
        + "^HIS|||SC||||20240305081500\r"
          "TQ1|1||||||20240306100000|20240306110000|R\r"
          "OBR|1|ORD-"
        + id + "^HIS||XRCHEST^Chest X-ray^L|||||||||||||||ACC-" + id + "|||||CT" + endBlock;
}

// Gives -1 when the query fails. main takes the difference of two calls, so entries already in the
// table don't count.
int worklistEntries()
{
    SqlConnection connection;
    QSqlQuery query(connection.database());
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM DICOM_REQUESTED_PROC")) && query.next()
        ? query.value(0).toInt()
        : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("HL7 new orders per second over one connection"));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("orders"), QStringLiteral("Orders to send."), QStringLiteral("n"), QStringLiteral("1000")});
    parser.process(app);
    const int count = parser.value(QStringLiteral("orders")).toInt();
    QTextStream out(stdout);

    const ServedHl7Host host(ServedHl7Host::settings());
    const int before = worklistEntries();
    QTcpSocket socket;
    if (!host.connect(socket))
        return 1;
    Hl7FrameReader reader(startBlock, endBlock, 1 << 20);
    int answered = 0;
    int refused = 0;
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < count; ++n) {
        socket.write(order(n));
        QList<QByteArray> answers;
        // An answer may arrive in pieces, so reading goes on until the reader gives a whole
        // message. The 30 seconds limit each wait for more bytes, not the answer as a whole.
        while (answers.isEmpty() && socket.waitForReadyRead(30000))
            answers = reader.append(socket.readAll()).messages;
        if (answers.isEmpty()) {
            out << "No answer to order " << n << "\n";
            break;
        }
        ++answered;
        // The leading carriage return ties the match to the start of a segment.
        if (!answers.first().contains("\rORC|OK|"))
            ++refused;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Counted after the clock is read, so the query adds no time. The rate uses entries stored,
    // not answers: 950 stored in 20 s print 47.5 orders/s.
    const int stored = worklistEntries() - before;
    out << QStringLiteral("%1 orders over one connection: %2 answered (%3 not OK), %4 in the worklist, %5 s, "
                          "%6 orders/s\n")
               .arg(count)
               .arg(answered)
               .arg(refused)
               .arg(stored)
               .arg(seconds, 0, 'f', 2)
               .arg(double(stored) / seconds, 0, 'f', 1);
    return answered == count && stored == count && refused == 0 ? 0 : 1;
}
