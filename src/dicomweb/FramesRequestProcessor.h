#pragma once

#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// WADO-RS frames of an instance: one part per listed frame (counted from 1), in list order, in
// the media type the Accept header asks for (application/octet-stream by default: native samples;
// image/jpeg, image/jls, image/jp2, image/x-dicom-rle: compressed frames), each part labelled with
// the type and the transfer syntax of its bytes. Frames are sent as stored when the stored syntax
// belongs to the type, else converted (compressed frames are cut out of their fragments). A frame
// past the last one, or one that can't be cut out, is left out and makes the answer 206.
class FramesRequestProcessor {
public:
    // 400 for a list that is empty, not ascending or holds a number below 1; 406 for a transfer
    // syntax the type doesn't carry or frames that can't be converted into the type; 404 when the
    // object or its file is missing.
    static Http::ResponseData frames(const Http::Request& request, const Http::ResourceHandler::Parameters& path);
};
