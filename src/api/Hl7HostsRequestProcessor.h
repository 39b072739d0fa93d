#pragma once

#include "http/ResourceHandler.h"

// The HL7 hosts the HL7 interface talks to: list, read, add, change and remove. A change takes
// effect without a restart; the interface follows the settings group's announcement.
class Hl7HostsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    static Http::ResponseData getHl7Hosts(const Http::Request&, const Parameters&);
    static Http::ResponseData getHl7Host(const Http::Request&, const Parameters& parameters);
    // POST: a new host under the next free id, answered as {"id": n}.
    static Http::ResponseData addHl7Host(const Http::Request& request, const Parameters&);
    // PUT: the host of the path; a body "id" must name the same host.
    static Http::ResponseData updateHl7Host(const Http::Request& request, const Parameters& parameters);
    // DELETE: an id that is not configured is no error.
    static Http::ResponseData removeHl7Host(const Http::Request&, const Parameters& parameters);
};
