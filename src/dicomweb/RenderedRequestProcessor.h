#pragma once

#include "dicom/render/FrameRenderer.h"
#include "dicomweb/WadoObjects.h"
#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// The WADO-RS rendered and thumbnail resources: frames of stored objects as JPEG or PNG pictures
// with the window, size, annotation and quality the query asks for (150 by 150 without a
// viewport). Frames are counted from 1 in paths. A frame that can't be rendered answers 400 when
// the object has no such frame, 413 when memory is short and 500 otherwise; in multipart answers
// it is left out and makes the answer 206. Objects without pixel data (reports, waveforms, plans,
// documents) have no frames: they add no part, and frames asked only of them answer 404, a
// picture asked only of them 406, each with a text saying why. A rendered answer of one picture,
// to a client that didn't ask for multipart/related, is that picture itself.
class RenderedRequestProcessor {
public:
    // Every frame of every object of the study, series or instance, one part each; 404 when no
    // frame rendered.
    static Http::ResponseData rendered(WadoObjects::Level level, const Http::Request& request,
                                       const Http::ResourceHandler::Parameters& path);
    // The listed frames of the instance; 400 for a list that is empty, not ascending or holds a
    // number below 1. A list reaching past the last frame leaves the object out (206).
    static Http::ResponseData framesRendered(const Http::Request& request,
                                             const Http::ResourceHandler::Parameters& path);
    // The first frame of the first object of the study, series or instance that holds pixel data
    // (objects the index knows as images first), as one JPEG picture.
    static Http::ResponseData thumbnail(WadoObjects::Level level, const Http::Request& request,
                                        const Http::ResourceHandler::Parameters& path);
    // The one frame the path names, as one JPEG picture; 400 for no such frame.
    static Http::ResponseData frameThumbnail(const Http::Request& request,
                                             const Http::ResourceHandler::Parameters& path);
    // The answer to a frame that didn't render: 400 for no such frame, 413 for short memory, 406
    // with a text for an object without pixel data, 500 otherwise.
    static Http::ResponseData refusal(RenderedImage::Outcome outcome);
};
