/*
 * Measures one run by starting a group of storescu processes side by side and waiting for all of
 * them. The objects are divided among the clients, and the clock covers everything from the first
 * launch to the last exit, including process start and association setup.
 */
#include "store/StoreRun.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<QProcess> startClient(const StorePeer& peer, const QString& file, int repeat)
{
    auto process = std::make_unique<QProcess>();
    // Starting from the system environment matters, because the one set here replaces the
    // inherited environment completely.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    process->setProcessEnvironment(environment);
    // Merging stderr into stdout lets a single readAll collect the error messages later.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // +IR with the whole count: one new study with one new series, a new SOP Instance UID each time.
    process->start(QStringLiteral("storescu"),
                   {QStringLiteral("--repeat"), QString::number(repeat), QStringLiteral("+IR"), QString::number(repeat),
                    QStringLiteral("-aet"), peer.callingAeTitle, QStringLiteral("-aec"), peer.calledAeTitle, peer.host,
                    QString::number(peer.port), file});
    return process;
}

}  // namespace

StoreRunResult runStoreClients(const StorePeer& peer, const QString& file, int associations, int count)
{
    StoreRunResult result;
    std::vector<std::unique_ptr<QProcess>> clients;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < associations; ++i) {
        // The first count % associations clients take one extra object, so the shares add up to
        // count: 10 objects over 4 clients become 3, 3, 2 and 2.
        const int repeat = count / associations + (i < count % associations ? 1 : 0);
        result.bytes += QFileInfo(file).size() * repeat;
        clients.push_back(startClient(peer, file, repeat));
    }
    result.allSent = true;
    for (const std::unique_ptr<QProcess>& client : clients) {
        // Waiting in order, without a time limit, does not serialize the work, since all clients
        // are already running; the loop ends once the slowest has finished.
        client->waitForFinished(-1);
        if (client->exitStatus() == QProcess::NormalExit && client->exitCode() == 0)
            continue;
        result.allSent = false;
        result.errors << QString::fromLocal8Bit(client->readAll()).trimmed();
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    return result;
}
