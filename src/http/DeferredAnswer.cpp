#include "http/DeferredAnswer.h"

#include "core/Guarded.h"
#include "core/PeerOnThread.h"
#include "http/ResponseData.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

namespace Http {

void DeferredAnswer::start(QObject* receiver, Deliver deliver)
{
    // A future's result must be copyable; the answer is not.
    using Made = std::shared_ptr<ResponseData>;
    auto* watcher = new QFutureWatcher<Made>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, deliver = std::move(deliver)] {
        const Made answer = watcher->result();
        watcher->deleteLater();
        deliver(std::move(*answer));
    });
    watcher->setFuture(
        QtConcurrent::run(&m_pool, [work = m_work, peer = PeerOnThread::address(), giveWay = PeerOnThread::giveWay()] {
            const PeerOnThread working(peer, giveWay);
            return runGuarded([&work] { return std::make_shared<ResponseData>(work()); },
                              [](const Escaped& escaped) {
                                  qCritical("request handling failed: %s", escaped.what());
                                  return std::make_shared<ResponseData>(ResponseData::internalServerError());
                              });
        }));
}

}
