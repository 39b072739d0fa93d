#pragma once

#include "http/ResourceHandler.h"

class ServerState;

// The removal of series by age: its days to keep and how many series its next batch would take.
class RemovingOldestTaskRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    static Http::ResponseData getSettings(const Http::Request&, const Parameters&);
    // PUT {"storeDays"}: answers the body as sent; 0 switches the removal by age off.
    static Http::ResponseData updateSettings(ServerState& state, const Http::Request& request, const Parameters&);
    // The series the next removal batch would take: 0 without a statement while removal by age is
    // not scheduled.
    static Http::ResponseData getSummary(const ServerState& state, const Http::Request&, const Parameters&);
};
