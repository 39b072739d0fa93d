/*
 * Maps address schemes to senders in one table shared by the whole process. Registration takes the
 * write lock and lookups the read lock, so both may come from different threads.
 */
#include "notify/SenderRegistry.h"

#include <QMap>
#include <QReadWriteLock>
#include <QRegularExpression>

namespace {

const QString schemeSeparator = QStringLiteral("://");

struct Registry {
    QReadWriteLock lock;
    QMap<QString, QSharedPointer<INotifySender>> senders;
};

Registry& registry()
{
    // Built on the first call, so even a registration made during static initialization finds the
    // table ready.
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

bool hasSubscriberForm(const QString& address, const QStringList& schemes)
{
    QStringList escaped;
    for (const QString& scheme : schemes)
        escaped << QRegularExpression::escape(scheme);
    const QString alternatives = escaped.isEmpty() ? QStringLiteral(".*") : escaped.join(QLatin1Char('|'));
    // The inner group ties "://" to every alternative; without it a bare scheme name could match.
    const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("(?:%1):\\/\\/.+").arg(alternatives)));
    return form.match(address).hasMatch();
}
