// Sends N CT objects of one new study over K parallel associations to a DICOM peer and prints
// objects and megabytes per second. Any storage peer can be measured the same way:
//
//     store-benchmark --host 127.0.0.1 --port 3000 --aet PACS_Marvessa --objects 2000 --associations 1,4,16

#include "store/BenchmarkObject.h"
#include "store/StoreRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// Parses a comma-separated list, keeping the order and any duplicates. Entries that are not
// positive integers are dropped silently, so "4, x,0,16" yields 4 and 16, and a list with no
// usable entry yields an empty result.
QList<int> numbers(const QString& list)
{
    QList<int> values;
    for (const QString& text : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        // Zero must not get through: the association count is later used as a divisor when the
        // objects are shared out.
        if (ok && value > 0)
            values << value;
    }
    return values;
}

}  // namespace

// Runs the whole measurement: for each size it writes one file, then for each association count it
// does the requested rounds, strictly one run after another so that runs do not compete with each
// other. The exit code is 0 when no run reported a failure, 1 when a test file cannot be written
// and 2 when at least one run reported unsent objects. If either list ends up empty, nothing is
// sent and the code is 0.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("C-STORE throughput of a DICOM peer"));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("host"), QStringLiteral("Peer host."), QStringLiteral("host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Peer port."), QStringLiteral("port"), QStringLiteral("3000")},
        {QStringLiteral("aet"), QStringLiteral("Peer AE title."), QStringLiteral("title"),
         QStringLiteral("PACS_Marvessa")},
        {QStringLiteral("calling-aet"), QStringLiteral("Our AE title."), QStringLiteral("title"),
         QStringLiteral("BENCH")},
        {QStringLiteral("objects"), QStringLiteral("Objects per run."), QStringLiteral("n"), QStringLiteral("2000")},
        {QStringLiteral("associations"), QStringLiteral("Parallel associations, one run each."), QStringLiteral("list"),
         QStringLiteral("1,4,16")},
        {QStringLiteral("sizes"), QStringLiteral("Image sizes (rows = columns), one set of runs each."),
         QStringLiteral("list"), QStringLiteral("512,64")},
        {QStringLiteral("rounds"),
         QStringLiteral("Runs of each size and association count, one after another, each printed with the "
                        "objects sent so far (how the rate holds up as the archive grows)."),
         QStringLiteral("n"), QStringLiteral("1")},
    });
    parser.process(app);

    StorePeer peer;
    peer.host = parser.value(QStringLiteral("host"));
    peer.port = quint16(parser.value(QStringLiteral("port")).toUInt());
    peer.calledAeTitle = parser.value(QStringLiteral("aet"));
    peer.callingAeTitle = parser.value(QStringLiteral("calling-aet"));
    const int count = parser.value(QStringLiteral("objects")).toInt();
    const QList<int> associationCounts = numbers(parser.value(QStringLiteral("associations")));
    const QList<int> sizes = numbers(parser.value(QStringLiteral("sizes")));
    // Text that is not a number converts to 0, so it also ends up as one round.
    const int rounds = qMax(1, parser.value(QStringLiteral("rounds")).toInt());

    QTextStream out(stdout);
    out << "Peer " << peer.calledAeTitle << " at " << peer.host << ":" << peer.port << ", calling AE title "
        << peer.callingAeTitle << "\n"
        << "Clients: DCMTK storescu, one per association, run with TCP_NODELAY=1; each sends one new study "
           "of one series, a new SOP Instance UID for every object\n";
    // The directory and the image files in it are deleted when main returns, so it has to outlive
    // every run.
    QTemporaryDir work;
    int failures = 0;
    for (const int size : sizes) {
        const QString file = QDir(work.path()).filePath(QStringLiteral("ct%1.dcm").arg(size));
        // One file per size serves all runs of that size, which keeps image generation out of the
        // measured time.
        if (!writeBenchmarkObject(file, size)) {
            out << "Cannot write " << file << "\n";
            return 1;
        }
        for (const int associations : associationCounts) {
            for (int round = 1; round <= rounds; ++round) {
                const StoreRunResult run = runStoreClients(peer, file, associations, count);
                // The total covers only the current size and association count, and starts again
                // with the next pair: with 2000 objects, round 3 shows 6000. Widening to qint64
                // first keeps a long series from overflowing int.
                const QString sent
                    = rounds > 1 ? QStringLiteral("  (%1 sent so far)").arg(qint64(round) * count) : QString();
                // A megabyte is 1,000,000 bytes here. A run of 2000 objects in 8 s prints 250.0
                // objects/s.
                out << QStringLiteral("%1x%1 16-bit CT  N=%2  K=%3  %4 s  %5 objects/s  %6 MB/s%7%8\n")
                           .arg(size)
                           .arg(count)
                           .arg(associations, 2)
                           .arg(run.seconds, 0, 'f', 2)
                           .arg(count / run.seconds, 0, 'f', 1)
                           .arg(run.bytes / 1e6 / run.seconds, 0, 'f', 1)
                           .arg(sent, run.allSent ? QString() : QStringLiteral("  (some objects were not stored)"));
                // Flushing after each run shows its result at once, even when the output goes to a
                // pipe or file.
                out.flush();
                // Only the last three lines of a client's output are shown, as it can be long.
                for (const QString& error : run.errors)
                    out << "  " << error.section(QLatin1Char('\n'), -3) << "\n";
                // A failed run is counted but does not stop the remaining ones.
                failures += run.allSent ? 0 : 1;
            }
        }
    }
    return failures == 0 ? 0 : 2;
}
