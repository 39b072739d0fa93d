/*
 * Keeps the subscriptions in memory beside their table and queues a row for each subscriber when
 * an event arrives. Changes go to the table first and reach the map only after the table accepted
 * them, all under the write lock. Raised events read the map under the read lock and leave the
 * inserts to the thread pool, so a slow database does not hold up the thread that runs the slot.
 */
#include "notify/SubscriptionManager.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"
#include "mail/HeaderText.h"
#include "notify/EventDAO.h"
#include "notify/SenderRegistry.h"
#include "notify/SubscriptionDAO.h"

#include <QThreadPool>
#include <QtConcurrent>

SubscriptionManager::SubscriptionManager()
{
    // If the read fails, the map stays empty and the object is still usable; events then find only
    // subscribers added afterwards.
    SqlConnection connection;
    DbResult<SubscriptionMap> loaded = SubscriptionDAO::getSubscriptions(connection);
    if (loaded)
        m_subscriptions = std::move(loaded).value();
    else
        logError(LogModuleTag::Notifications)
            << "Failed to get the list of subscriptions for the notification system: " << loaded.error().text();
}

SubscriptionMap SubscriptionManager::subscriptions() const
{
    QReadLocker lock(&m_lock);
    return m_subscriptions;
}

SubscriptionManager::SubscribeResult SubscriptionManager::subscribe(EventType type, const QString& subscriber)
{
    // These checks need neither the map nor the table, so they run before the lock is taken.
    const QSharedPointer<INotifySender> sender = findSender(subscriber);
    if (!sender || !sender->canDeliver(type) || !Email::isSafeAddressText(subscriber))
        return SubscribeResult::Refused;
    // Held from the lookup to the insert, so two threads subscribing the same pair cannot both
    // find it absent and store it twice.
    QWriteLocker lock(&m_lock);
    if (m_subscriptions.contains(type, subscriber))
        return SubscribeResult::Added;
    SqlConnection connection;
    if (!storedOrLogged(SubscriptionDAO::addSubscription(connection, type, subscriber)))
        return SubscribeResult::Failed;
    m_subscriptions.insert(type, subscriber);
    return SubscribeResult::Added;
}

int SubscriptionManager::unsubscribe(EventType type, const QString& subscriber)
{
    QWriteLocker lock(&m_lock);
    SqlConnection connection;
    // The table refuses None with an empty subscriber, so the loop below, which would match every
    // pair, is not reached in that case.
    if (!storedOrLogged(SubscriptionDAO::removeSubscriptions(connection, type, subscriber)))
        return -1;
    int removed = 0;
    for (auto it = m_subscriptions.begin(); it != m_subscriptions.end();) {
        const bool typeMatches = type == EventType::None || it.key() == type;
        const bool subscriberMatches = subscriber.isEmpty() || it.value() == subscriber;
        if (typeMatches && subscriberMatches) {
            // Erasing returns the next pair, so the iterator moves forward only in the other
            // branch.
            it = m_subscriptions.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

bool SubscriptionManager::renameSubscriber(const QString& newAddress, const QString& oldAddress)
{
    SqlConnection connection;
    SqlTransaction transaction(connection);
    // Evaluated left to right: without an open transaction nothing is moved, and the commit runs
    // inside the move, while the map is still locked.
    return storedOrLogged(transaction.begun()) && moveSubscriber(connection, newAddress, oldAddress, [&transaction] {
               return storedOrLogged(transaction.commit());
           });
}

bool SubscriptionManager::moveSubscriber(SqlConnection& connection, const QString& newAddress,
                                         const QString& oldAddress, const std::function<bool()>& commit)
{
    if (!Email::isSafeAddressText(newAddress))
        return false;
    return changeStored([&] { return SubscriptionDAO::updateSubscriber(connection, newAddress, oldAddress); }, commit,
                        [&](SubscriptionMap& map) {
                            // Repeats in the map what the table statements do. If the old address
                            // holds types 1 and 2 and the new one holds 2, the pair of type 2 is
                            // erased and that of type 1 gets the new address. Only values change,
                            // so the order of the keys stays intact.
                            for (auto it = map.begin(); it != map.end();) {
                                if (it.value() != oldAddress) {
                                    ++it;
                                } else if (map.contains(it.key(), newAddress)) {
                                    it = map.erase(it);
                                } else {
                                    it.value() = newAddress;
                                    ++it;
                                }
                            }
                        });
}

bool SubscriptionManager::dropSubscriber(SqlConnection& connection, const QString& address,
                                         const QList<EventType>& types, const std::function<bool()>& commit)
{
    // An empty address would make the table statement remove every subscriber of the types.
    if (address.isEmpty())
        return false;
    return changeStored(
        [&] {
            for (EventType type : types) {
                // The first failure ends the loop and is returned, so the commit is skipped and
                // the map keeps all its pairs.
                const DbStatus removed = SubscriptionDAO::removeSubscriptions(connection, type, address);
                if (!removed)
                    return removed;
            }
            return DbStatus();
        },
        commit,
        [&](SubscriptionMap& map) {
            for (EventType type : types)
                map.remove(type, address);
        });
}

bool SubscriptionManager::changeStored(const std::function<DbStatus()>& writeTable, const std::function<bool()>& commit,
                                       const std::function<void(SubscriptionMap&)>& changeMap)
{
    // Both callbacks run with this lock held, so neither may call a method of this class that
    // takes it. If the table write fails, the commit is not called and ending the transaction is
    // left to the caller.
    QWriteLocker lock(&m_lock);
    if (!storedOrLogged(writeTable()) || !commit())
        return false;
    changeMap(m_subscriptions);
    return true;
}

bool SubscriptionManager::storedOrLogged(const DbStatus& status)
{
    if (!status)
        logWarn(LogModuleTag::Notifications) << "The subscriptions were not changed: " << status.error().text();
    return bool(status);
}

void SubscriptionManager::onEvent(Event event)
{
    // Copies the addresses and frees the lock at once, so it is not held while the tasks are
    // queued.
    const QStringList subscribers = [this, &event] {
        QReadLocker lock(&m_lock);
        return m_subscriptions.values(event.data()->type);
    }();
    const EventData& original = *event.data();
    for (const QString& subscriber : subscribers) {
        // Differs from the raised event only in its address. The task shares ownership of the
        // record and does not use this object, so it can outlive both the call and the manager.
        auto record = QSharedPointer<EventData>::create(original.type, original.context, subscriber, original.status,
                                                        original.id, original.eventTime, original.deliveryTime);
        QtConcurrent::run(QThreadPool::globalInstance(), [record] {
            // Opened inside the task, since Qt allows a database connection to be used only on the
            // thread that created it.
            SqlConnection connection;
            const DbResult<int> stored = EventDAO::insert(connection, *record, false);
            if (!stored)
                logError(LogModuleTag::Notifications) << "An event was not queued: " << stored.error().text();
        });
    }
}
