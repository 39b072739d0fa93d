#pragma once

#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// WADO-RS frames of an instance: the listed frames (counted from 1) in one part, concatenated, as
// the object holds them (compressed frames cut out of their fragments) or converted to the
// transfer syntax the Accept header names. The image types only label the part. A frame past the
// last one, or one that can't be cut out, is left out and makes the answer 206.
class FramesRequestProcessor {
public:
    // 400 for a list that is empty, not ascending or holds a number below 1.
    static Http::ResponseData frames(const Http::Request& request, const Http::ResourceHandler::Parameters& path);
};
