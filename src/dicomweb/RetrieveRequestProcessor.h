#pragma once

#include "dicomweb/WadoObjects.h"
#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// WADO-RS retrieve of a study, a series or an instance: one multipart/related part per stored
// object, as stored (streamed from its file) or converted to the transfer syntax the Accept header
// asks for. An object whose file is missing or can't be converted is left out, which makes the
// answer 206, or 404 when no object is left; this is known before the answer's head is sent.
class RetrieveRequestProcessor {
public:
    static Http::ResponseData retrieve(WadoObjects::Level level, const Http::Request& request,
                                       const Http::ResourceHandler::Parameters& path);
};
