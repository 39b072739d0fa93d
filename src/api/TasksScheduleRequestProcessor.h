#pragma once

#include "db/ScheduleItem.h"
#include "http/ResourceHandler.h"

#include <QJsonObject>

class ServerState;

// The weekly windows of the maintenance tasks as the administration front-end lists, creates,
// changes and removes them. Every change makes the running server reload its schedule.
class TasksScheduleRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/tasks/schedule": every window, never paged.
    static Http::ResponseData getScheduleItems(const Http::Request&, const Parameters&);
    // POST "/v2/tasks/schedule" with at least one member of a window (a body without any adds no
    // window by mistake): 201 with the stored window and the id the database chose.
    static Http::ResponseData addScheduleItem(ServerState& state, const Http::Request& request, const Parameters&);
    static Http::ResponseData getScheduleItem(const Http::Request&, const Parameters& parameters);
    // PUT "/v2/tasks/schedule/{schedule-id}" with every member but "id".
    static Http::ResponseData updateScheduleItem(ServerState& state, const Http::Request& request,
                                                 const Parameters& parameters);
    static Http::ResponseData removeScheduleItem(ServerState& state, const Http::Request&,
                                                 const Parameters& parameters);

    // Times as "HH:mm:ss", empty for a time that is not valid; the task type as a signed byte.
    static QJsonObject scheduleItemToJson(const ScheduleItem& item);
    // Whole numbers cut to the field widths; times read as "HH:mm:ss" or "HH:mm" (two-digit
    // hours), anything else gives a time that is not valid.
    static ScheduleItem scheduleItemFromJson(const QJsonObject& object);
    // Whether a window may be stored: a start time, and an end time not before it; no times at all
    // are accepted too.
    static bool hasUsableTimes(const ScheduleItem& item);
};
