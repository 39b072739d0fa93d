#pragma once

#include "http/ResourceHandler.h"

#include <QUrlQuery>

class AttributeMap;

// The modality worklist as the administration front-end lists, creates, reads, deletes, resets
// and cleans it up. Procedures are addressed by their study UID, steps by their row id. Each
// handler runs on the connection thread and keeps no state.
class MWLRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // The search conditions of the list's query items; "start-date-after" and "start-date-before"
    // make a date range that takes the place of "start-date".
    static AttributeMap worklistFilterFromQuery(const QUrlQuery& query);

    // GET "/v2/mwl": the procedures with a matching step, without their steps, sorted and paged by
    // an "items" Range.
    static Http::ResponseData getProcedures(const Http::Request& request, const Parameters&);
    // POST "/v2/mwl": a procedure with at least one step; 201 with its stored form.
    static Http::ResponseData addProcedure(const Http::Request& request, const Parameters&);
    // POST "/v2/mwl/cleanup": removes the procedures none of whose steps is scheduled or running.
    static Http::ResponseData cleanup(const Http::Request&, const Parameters&);
    // GET "/v2/mwl/statuses": the step statuses a step may have.
    static Http::ResponseData getStatuses(const Http::Request&, const Parameters&);
    // GET "/v2/mwl/{procedure-uid}" and ".../steps": the procedure's steps.
    static Http::ResponseData getProcedure(const Http::Request&, const Parameters& parameters);
    static Http::ResponseData removeProcedure(const Http::Request&, const Parameters& parameters);
    // DELETE "/v2/mwl/{procedure-uid}/steps/{step-id}": the last step takes its procedure along.
    static Http::ResponseData removeStep(const Http::Request&, const Parameters& parameters);
    // POST "/v2/mwl/{procedure-uid}/steps/{step-id}/reset": back to "SCHEDULED".
    static Http::ResponseData resetStep(const Http::Request&, const Parameters& parameters);
};
