#pragma once

#include "dicomweb/WadoObjects.h"
#include "http/ResourceHandler.h"
#include "dicomweb/MediaType.h"
#include "http/ResponseData.h"

#include <optional>

// WADO-RS retrieve of a study, a series or an instance: one multipart/related part per stored
// object, as stored (streamed from its file) or converted to the transfer syntax the Accept header
// asks for. Converted objects are made one at a time as the answer is sent (ConvertedAnswerBodyWriter):
// written as they are converted, a frame at a time, into a native or deflated syntax, else
// converted into a temporary file first, which goes once sent; memory holds a frame or a piece
// whatever the study's size. An object whose file is missing or can't be converted is left out,
// which makes the answer 206, or 404 when no object is left (or 503 when their pixels were
// refused); objects after the first one sent are left out without changing the status.
class RetrieveRequestProcessor {
public:
    static Http::ResponseData retrieve(WadoObjects::Level level, const Http::Request& request,
                                       const Http::ResourceHandler::Parameters& path);
    // The syntax the accepted type's "transfer-syntax" asks objects to be converted to; nothing
    // for "*" or none. A syntax they can't be converted to is replaced by explicit VR little endian.
    static std::optional<QString> targetSyntax(const MediaType& accepted);
};
