#pragma once

#include "dicomweb/WadoObjects.h"
#include "http/ResourceHandler.h"
#include "dicomweb/MediaType.h"
#include "http/ResponseData.h"

#include <optional>

// WADO-RS retrieve of a study, a series or an instance: one multipart/related part per stored
// object, as stored (streamed from its file) or converted to the transfer syntax the Accept header
// asks for. Converted objects are written one at a time to temporary files that the answer streams
// and then removes, so memory holds one object whatever the study's size. An object whose file is
// missing or can't be converted is left out, which makes the answer 206, or 404 when no object is
// left; this is known before the answer's head is sent.
class RetrieveRequestProcessor {
public:
    static Http::ResponseData retrieve(WadoObjects::Level level, const Http::Request& request,
                                       const Http::ResourceHandler::Parameters& path);
    // The syntax the accepted type's "transfer-syntax" asks objects to be converted to; nothing
    // for "*" or none. A syntax they can't be converted to is replaced by explicit VR little endian.
    static std::optional<QString> targetSyntax(const MediaType& accepted);
};
