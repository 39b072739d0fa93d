#pragma once

#include "http/ResourceHandler.h"

// The server's own log for the administration front-end: its newest lines or all its files, and
// the logging settings, which the logger takes at the next start.
class LogsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/logs": the newest 100 KiB of the log files as text (with "content-range" over all
    // of them), or every log file in a zip archive, as the Accept header chooses.
    static Http::ResponseData getLog(const Http::Request& request, const Parameters&);
    static Http::ResponseData getSettings(const Http::Request&, const Parameters&);
    // PUT "/v2/logs/settings" with "logLevel", "maxFileCount" (at least 1), "maxFileSize" (1 to
    // 2047 MiB) and "logPath", written together or not at all.
    static Http::ResponseData updateSettings(const Http::Request& request, const Parameters&);
    // The level names, most severe first.
    static Http::ResponseData getLevels(const Http::Request&, const Parameters&);
};
