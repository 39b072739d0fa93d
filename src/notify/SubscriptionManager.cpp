#include "notify/SubscriptionManager.h"

#include "core/logging/LogStream.h"
#include "mail/HeaderText.h"
#include "notify/EventDAO.h"
#include "notify/SenderRegistry.h"
#include "notify/SubscriptionDAO.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent>

SubscriptionManager* SubscriptionManager::instance()
{
    static SubscriptionManager* manager = [] {
        auto* created = new SubscriptionManager;
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        SubscriptionMap loaded;
        if (SubscriptionDAO::getSubscriptions(loaded))
            created->m_subscriptions = loaded;
        else
            logError(LogModuleTag::Notifications)
                << "Failed to get the list of subscriptions for the notification system.";
        return created;
    }();
    return manager;
}

SubscriptionMap SubscriptionManager::subscriptions() const
{
    QReadLocker lock(&m_lock);
    return m_subscriptions;
}

SubscriptionManager::SubscribeResult SubscriptionManager::subscribe(EventType type, const QString& subscriber)
{
    const QSharedPointer<INotifySender> sender = findSender(subscriber);
    if (!sender || !sender->canDeliver(type) || !Email::isSafeAddressText(subscriber))
        return SubscribeResult::Refused;
    QWriteLocker lock(&m_lock);
    if (!SubscriptionDAO::addSubscription(type, subscriber))
        return SubscribeResult::Failed;
    m_subscriptions.insert(type, subscriber);
    return SubscribeResult::Added;
}

int SubscriptionManager::unsubscribe(EventType type, const QString& subscriber)
{
    QWriteLocker lock(&m_lock);
    if (!SubscriptionDAO::removeSubscriptions(type, subscriber))
        return -1;
    int removed = 0;
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        const bool typeMatches = type == EventType::None || it.key() == type;
        const bool subscriberMatches = subscriber.isEmpty() || it.value() == subscriber;
        if (typeMatches && subscriberMatches) {
            it = m_subscriptions.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

void SubscriptionManager::replaceSubscriptions(const SubscriptionMap& map)
{
    QWriteLocker lock(&m_lock);
    m_subscriptions = map;
}

bool SubscriptionManager::renameSubscriber(const QString& newAddress, const QString& oldAddress)
{
    if (!Email::isSafeAddressText(newAddress) || !SubscriptionDAO::updateSubscriber(newAddress, oldAddress))
        return false;
    SubscriptionMap reloaded;
    if (!SubscriptionDAO::getSubscriptions(reloaded))
        return false;
    replaceSubscriptions(reloaded);
    return true;
}

void SubscriptionManager::onEvent(Event event)
{
    const QStringList subscribers = [this, &event] {
        QReadLocker lock(&m_lock);
        return m_subscriptions.values(event.data()->type);
    }();
    const EventData& original = *event.data();
    for (const QString& subscriber : subscribers) {
        auto record = QSharedPointer<EventData>::create(original.type, original.context, subscriber, original.status,
                                                        original.id, original.eventTime, original.deliveryTime);
        QtConcurrent::run(QThreadPool::globalInstance(), [record] { EventDAO::insert(record, false, false); });
    }
}
