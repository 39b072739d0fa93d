#pragma once

#include "http/ResourceHandler.h"

// The settings of the server's modules as the administration front-end reads and changes them.
class ModulesSettingsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/modules/http/import-settings": the request size limit in MiB.
    static Http::ResponseData getImportSettings(const Http::Request&, const Parameters&);
    // PUT "/v2/modules/http/import-settings" with {"maxRequestSize": 1..10000}; takes effect at the
    // next start.
    static Http::ResponseData updateImportSettings(const Http::Request& request, const Parameters&);
};
