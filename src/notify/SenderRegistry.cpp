#include "notify/SenderRegistry.h"

#include <QMap>
#include <QReadWriteLock>

namespace {

const QString schemeSeparator = QStringLiteral("://");

struct Registry {
    QReadWriteLock lock;
    QMap<QString, QSharedPointer<INotifySender>> senders;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

}  // namespace

void registerSender(const QString& scheme, const QSharedPointer<INotifySender>& sender)
{
    QWriteLocker lock(&registry().lock);
    if (!registry().senders.contains(scheme))
        registry().senders.insert(scheme, sender);
}

QSharedPointer<INotifySender> findSender(const QString& address, QString* recipient)
{
    const int separator = address.indexOf(schemeSeparator);
    if (separator < 0)
        return {};
    if (recipient)
        *recipient = address.mid(separator + schemeSeparator.size());
    QReadLocker lock(&registry().lock);
    return registry().senders.value(address.left(separator));
}

QStringList senderSchemes()
{
    QReadLocker lock(&registry().lock);
    return registry().senders.keys();
}
