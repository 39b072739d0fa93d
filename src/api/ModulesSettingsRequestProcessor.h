#pragma once

#include "http/ResourceHandler.h"

class ServerState;

// The settings of the server's modules as the administration front-end reads and changes them.
class ModulesSettingsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/modules/database": the connection parameters, never the password; they change only
    // in the environment or the INI file.
    static Http::ResponseData getDatabaseSettings(const Http::Request&, const Parameters&);
    // GET and PUT "/v2/modules/dicom": the DICOM services and the storage checks. A PUT carries
    // every member; one refused value answers 500 and writes nothing.
    static Http::ResponseData getDicomSettings(const Http::Request&, const Parameters&);
    static Http::ResponseData updateDicomSettings(const Http::Request& request, const Parameters&);
    // GET and PUT "/v2/modules/http": the administration port (the service is always on).
    static Http::ResponseData getHttpSettings(const Http::Request&, const Parameters&);
    static Http::ResponseData updateHttpSettings(const Http::Request& request, const Parameters&);
    // GET and PUT "/v2/modules/wado": the DICOMweb service switch and port.
    static Http::ResponseData getWadoSettings(const Http::Request&, const Parameters&);
    static Http::ResponseData updateWadoSettings(const Http::Request& request, const Parameters&);
    // GET "/v2/modules/maintenance": which switched-on maintenance tasks have no window in the
    // schedule; POST makes the running server reload first.
    static Http::ResponseData getMaintenanceSettings(const ServerState& state, const Http::Request&, const Parameters&);
    static Http::ResponseData refreshMaintenance(ServerState& state, const Http::Request&, const Parameters&);

    // GET "/v2/modules/http/import-settings": the request size limit in MiB.
    static Http::ResponseData getImportSettings(const Http::Request&, const Parameters&);
    // PUT "/v2/modules/http/import-settings" with {"maxRequestSize": 1..10000}; takes effect at the
    // next start.
    static Http::ResponseData updateImportSettings(const Http::Request& request, const Parameters&);
};
