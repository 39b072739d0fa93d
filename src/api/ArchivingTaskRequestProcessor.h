#pragma once

#include "http/ResourceHandler.h"

#include <QJsonObject>

class ServerState;

// The compression of older series: its level and delay, the series waiting and failed, and the
// ways to compress every series again or give the failed ones another chance.
class ArchivingTaskRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    static Http::ResponseData getSettings(const Http::Request&, const Parameters&);
    // PUT {"compressionLevel" 0..9, "uncompressedStoreDays"}: answers the settings as stored.
    static Http::ResponseData updateSettings(ServerState& state, const Http::Request& request, const Parameters&);
    static Http::ResponseData getSummary(const ServerState& state, const Http::Request&, const Parameters&);
    // Every series waits for compression again; answers 204.
    static Http::ResponseData restart(ServerState& state, const Http::Request&, const Parameters&);
    // Failed series wait again; answers 200 without a body.
    static Http::ResponseData resetFailedStatus(const Http::Request&, const Parameters&);

    static QJsonObject settingsToJson();
};
