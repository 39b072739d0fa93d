#pragma once

#include "http/ResourceHandler.h"

class ServerState;

// The removal of series from storages whose free space fell under a threshold: its settings.
class RemovingByStorageTaskRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // The threshold answered is the one in effect (the free disk space limit while none is set).
    static Http::ResponseData getSettings(const Http::Request&, const Parameters&);
    // PUT {"enabled", "threshold", "removeNotUploaded"}: answers the body as sent.
    static Http::ResponseData updateSettings(ServerState& state, const Http::Request& request, const Parameters&);
};
