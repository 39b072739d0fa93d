// The zip download of administration data under load: an Http::Server whose one route answers
// with the archive of generated files, downloaded by curl, while the process's resident memory is
// sampled. Prints the archive's size, the time and the memory before, at its peak and after.
#include "api/ZipDownload.h"
#include "http/NotFoundMiddleware.h"
#include "http/ResourceHandler.h"
#include "http/Server.h"
#include "settings/ServicesSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of 0, so the text is read whole before it is split; a loop
    // testing atEnd() could stop before the first line.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sparse files read as zeros and cost no disk; random ones don't compress, so the archive is as
// large as they are.
bool makeFile(const QString& path, qint64 bytes, bool random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Growing an empty file by resize() writes no data, which is what leaves it sparse.
    if (!random)
        return file.resize(bytes);
    // The block may start uninitialized because fillRange() overwrites all of it, as 262144 values
    // of 32 bits, before each write.
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The counter advances by whole blocks while qMin cuts the last write: 2.5 MiB would go out as
    // 1, 1 and 0.5 MiB.
    for (qint64 written = 0; written < bytes; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (file.write(block.constData(), qMin<qint64>(block.size(), bytes - written)) < 0)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({"files", "Number of files.", "count", "5"});
    options.addOption({"mib", "Size of each file in MiB.", "mib", "1024"});
    options.addOption({"random", "Incompressible content instead of sparse zeros."});
    options.addOption({"keep", "Keep the download in this file (and test it with unzip -t).", "path"});
    options.process(app);

    // Deletes the generated files when main returns, on the error paths too.
    QTemporaryDir folder;
    QStringList paths;
    // MiB to bytes in 64 bits: the default 1024 becomes 1073741824, and four such files already
    // exceed 32 bits.
    const qint64 fileBytes = options.value("mib").toLongLong() << 20;
    for (int i = 0; i < options.value("files").toInt(); ++i) {
        paths << folder.filePath(QStringLiteral("CT.1.2.3.%1").arg(i));
        if (!makeFile(paths.last(), fileBytes, options.isSet("random"))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(paths.last()));
            return 1;
        }
    }

    Http::Server server(2);
    // The handler holds `paths` by reference, so the list is declared before the server and
    // outlives it.
    server.addRequestMiddleware(Http::ResourceHandler("/zip")
                                    .onGet([&paths](const Http::Request&, const Http::ResourceHandler::Parameters&) {
                                        return ZipDownload::answer(paths, "bench", "study_bench");
                                    })
                                    .clone());
    server.addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
    // Port 0 lets the system pick a free one; the URL for curl takes it from serverPort().
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const QString output = options.isSet("keep") ? options.value("keep") : QStringLiteral("/dev/null");
    const qint64 rssBefore = statusKiB("VmRSS:");
    QProcess curl;
    qint64 rssPeak = rssBefore;
    QTimer sampler;
    // Runs only while the event loop below does, so a peak shorter than the 100 ms between samples
    // can be missed.
    QObject::connect(&sampler, &QTimer::timeout, [&rssPeak] { rssPeak = qMax(rssPeak, statusKiB("VmRSS:")); });
    sampler.start(100);
    QEventLoop downloading;
    QObject::connect(&curl, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &downloading,
                     &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    // The body goes to `output`, so standard output carries just the status code and the byte
    // count that are printed below as the answer.
    curl.start(QStringLiteral("curl"),
               {"-s", "-o", output, "-w", "%{http_code} %{size_download}",
                QStringLiteral("http://127.0.0.1:%1/zip").arg(server.serverPort())});
    // A blocking wait for curl here would keep the sampler's timer from firing.
    downloading.exec();
    const double seconds = timer.elapsed() / 1000.0;
    std::printf("input: %d files x %lld MiB (%s)\n", int(paths.size()), fileBytes >> 20,
                options.isSet("random") ? "random" : "sparse zeros");
    std::printf("answer: %s bytes in %.1f s\n", curl.readAllStandardOutput().constData(), seconds);
    // VmHWM is the kernel's high-water mark since the process started, file generation included,
    // so it can exceed the sampled peak.
    std::printf("RSS: before %lld KiB, peak while downloading %lld KiB, after %lld KiB (VmHWM %lld KiB)\n", rssBefore,
                rssPeak, statusKiB("VmRSS:"), statusKiB("VmHWM:"));
    if (options.isSet("keep")) {
        // Exit code 0 means unzip found no errors in the archive; a negative one means it could
        // not be started or crashed.
        const int tested = QProcess::execute(QStringLiteral("unzip"), {QStringLiteral("-tqq"), output});
        std::printf("unzip -t: exit code %d\n", tested);
    }
    const QString temporary = ServicesSettings::instance()->temporaryFolder();
    // Counts every .zip in that folder, including those that were there before this run.
    std::printf("archives left in %s: %d\n", qPrintable(temporary),
                int(QDir(temporary).entryList({QStringLiteral("*.zip")}, QDir::Files).size()));
    return 0;
}
