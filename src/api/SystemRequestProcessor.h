#pragma once

#include "http/ResourceHandler.h"

class ServerState;

// The server as a whole: whether its database answers, the maintenance workers' settings, a reset
// of the performance settings to their factory values, and the program version.
class SystemRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/system/status": never fails; an unreachable database shows as not connected.
    static Http::ResponseData getStatus(const ServerState& state, const Http::Request&, const Parameters&);
    static Http::ResponseData getWorkersSettings(const Http::Request&, const Parameters&);
    // PUT "/v2/tasks/workers/settings": the five counts, each a whole number of at least 1.
    static Http::ResponseData updateWorkersSettings(ServerState& state, const Http::Request& request,
                                                    const Parameters&);
    // POST "/v2/system/settings/reset": the request size limit, the event delivery and the
    // workers go back to their factory values, all together or none.
    static Http::ResponseData resetSettings(const Http::Request&, const Parameters&);
    static Http::ResponseData about(const Http::Request&, const Parameters&);
};
