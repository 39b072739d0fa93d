#pragma once

#include "http/ResourceHandler.h"

class ServerState;
class SubscriptionManager;

// Who is notified of which event type, as the administration front-end lists, adds and removes
// it. A subscriber is an address of a registered sender's scheme ("email://...", "amqp://...").
// The handlers change the table and the map of the subscription manager given together, under the
// manager's lock, and keep no state of their own.
class SubscriptionsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/subscriptions": filtered by "event-type" and "subscriber", paged by an "items" Range;
    // a page past the end is empty (200, "items 0/<total>").
    static Http::ResponseData getSubscriptions(SubscriptionManager& subscriptions, const Http::Request& request,
                                               const Parameters&);
    // POST "/v2/subscriptions" with {"event-type", "subscriber"}: 201 with the restart flag of
    // `state`; a pair already held is not stored twice.
    static Http::ResponseData addSubscription(SubscriptionManager& subscriptions, const ServerState& state,
                                              const Http::Request& request, const Parameters&);
    // DELETE "/v2/subscriptions" with "event-type" and/or "subscriber": every matching pair; answers
    // the restart flag of `state`.
    static Http::ResponseData removeSubscriptions(SubscriptionManager& subscriptions, const ServerState& state,
                                                  const Http::Request& request, const Parameters&);
};
