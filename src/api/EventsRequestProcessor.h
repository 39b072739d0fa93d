#pragma once

#include "http/ResourceHandler.h"

#include <QJsonObject>

class EventData;

// The stored notification events as the administration front-end browses and handles them, and
// the settings of their delivery. Each handler runs on the connection thread and keeps no state;
// the delivery thread works on the same rows meanwhile, and the last statement wins.
class EventsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    static QJsonObject eventToJson(const EventData& event);

    // GET "/v2/events": filtered by type, status, subscriber and event day (eight-digit dates that
    // exist in the calendar), sorted and paged by an "items" Range.
    static Http::ResponseData getEvents(const Http::Request& request, const Parameters&);
    // POST "/v2/events/cleanup": removes the sent events older than their lifetime.
    static Http::ResponseData cleanupEvents(const Http::Request&, const Parameters&);
    // POST "/v2/events/restart-failed": every failed event back to pending.
    static Http::ResponseData restartFailedEvents(const Http::Request&, const Parameters&);
    static Http::ResponseData getEventTypes(const Http::Request&, const Parameters&);
    static Http::ResponseData getEventStatuses(const Http::Request&, const Parameters&);
    // DELETE "/v2/events/{event-id}".
    static Http::ResponseData removeEvent(const Http::Request&, const Parameters& parameters);
    // POST "/v2/events/{event-id}/restart": the event, whatever its status, back to pending.
    static Http::ResponseData restartEvent(const Http::Request&, const Parameters& parameters);
    // GET and PUT "/v2/events/settings": delivery attempts, check interval and lifetime.
    static Http::ResponseData getSettings(const Http::Request&, const Parameters&);
    static Http::ResponseData updateSettings(const Http::Request& request, const Parameters&);
};
