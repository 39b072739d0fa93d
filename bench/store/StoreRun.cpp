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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TCP_NODELAY"), QStringLiteral("1"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("storescu"),
                   {QStringLiteral("--repeat"), QString::number(repeat), QStringLiteral("+II"),
                    QStringLiteral("-aet"), peer.callingAeTitle, QStringLiteral("-aec"), peer.calledAeTitle,
                    peer.host, QString::number(peer.port), file});
    return process;
}

}  // namespace

StoreRunResult runStoreClients(const StorePeer& peer, const QStringList& files, int count)
{
    StoreRunResult result;
    std::vector<std::unique_ptr<QProcess>> clients;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < files.size(); ++i) {
        const int repeat = count / files.size() + (i < count % files.size() ? 1 : 0);
        result.bytes += QFileInfo(files.at(i)).size() * repeat;
        clients.push_back(startClient(peer, files.at(i), repeat));
    }
    result.allSent = true;
    for (const std::unique_ptr<QProcess>& client : clients) {
        client->waitForFinished(-1);
        if (client->exitStatus() == QProcess::NormalExit && client->exitCode() == 0)
            continue;
        result.allSent = false;
        result.errors << QString::fromLocal8Bit(client->readAll()).trimmed();
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    return result;
}
