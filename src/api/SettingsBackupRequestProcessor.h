#pragma once

#include "http/ResourceHandler.h"

// The whole configuration of the server in one piece, for the administration front-end.
class SettingsBackupRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/settings": the settings backup (415 unless the accept value names JSON).
    static Http::ResponseData exportSettings(const Http::Request& request, const Parameters&);
    // PUT "/v2/settings": restores a settings backup ("application/json") or takes over the settings
    // of an older installation's INI file ("text/plain"). A refused value answers 400 with the
    // reason and changes nothing.
    static Http::ResponseData importSettings(const Http::Request& request, const Parameters&);
};
