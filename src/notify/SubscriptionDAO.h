#pragma once

#include "db/DbResult.h"
#include "notify/SubscriptionMap.h"

class SqlConnection;

// The table NOTIFICATION_SUBSCRIPTIONS of (event type, subscriber address) pairs. Every operation
// runs on the caller's connection, joining its open transaction, and hands its failure back; a
// refused request is a failure that names what was refused.
class SubscriptionDAO {
public:
    // Refuses the type None together with an empty address.
    static DbStatus addSubscription(SqlConnection& connection, EventType type, const QString& address);
    // Removes the pairs of the type (None: of any type) and of the address (empty: of any address);
    // refuses None together with an empty address.
    static DbStatus removeSubscriptions(SqlConnection& connection, EventType type, const QString& address);
    // Every stored pair.
    static DbResult<SubscriptionMap> getSubscriptions(SqlConnection& connection);
    // Gives the subscriber a new address in all its pairs; refuses an empty new or old address.
    static DbStatus updateSubscriber(SqlConnection& connection, const QString& newAddress, const QString& oldAddress);
};
