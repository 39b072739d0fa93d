#pragma once

#include "notify/SubscriptionMap.h"

class SqlConnection;

// The table NOTIFICATION_SUBSCRIPTIONS of (event type, subscriber address) pairs. Every operation
// returns false after a logged failure; it takes a pooled connection of its own unless it is
// handed the caller's, whose transaction it then joins.
class SubscriptionDAO {
public:
    // Refuses the type None together with an empty address.
    static bool addSubscription(EventType type, const QString& address);
    // Removes the pairs of the type (None: of any type) and of the address (empty: of any address);
    // refuses None together with an empty address.
    static bool removeSubscriptions(EventType type, const QString& address, SqlConnection* connection = nullptr);
    // Adds every stored pair to the map, which keeps what it held.
    static bool getSubscriptions(SubscriptionMap& map);
    // Gives the subscriber a new address in all its pairs; refuses an empty new or old address.
    static bool updateSubscriber(const QString& newAddress, const QString& oldAddress,
                                 SqlConnection* connection = nullptr);
};
