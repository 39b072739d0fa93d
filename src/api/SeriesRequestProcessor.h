#pragma once

#include "http/ResourceHandler.h"

class AETitlesCache;

// One archived series as the administration front-end reads, downloads, deletes, previews and
// sends it. The series is found by its own UID: a study UID in the path is not compared. Each
// handler runs on the connection thread and keeps no state.
class SeriesRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET: the series as JSON with its status codes, or all its files as a zip archive.
    static Http::ResponseData getSeries(const Http::Request& request, const Parameters& parameters);
    // DELETE: the index rows at once (the study's too when this was its last series), the files
    // in the background.
    static Http::ResponseData removeSeries(const Http::Request&, const Parameters& parameters);
    // GET ".../objects": the series' objects in instance number order.
    static Http::ResponseData getSeriesObjects(const Http::Request&, const Parameters& parameters);
    // GET ".../thumbnail": the first object's first frame in a 150 x 150 JPEG on black.
    static Http::ResponseData getSeriesThumbnail(const Http::Request&, const Parameters& parameters);
    // POST ".../move?aetitle-id=N": every object of the series to a known peer.
    static Http::ResponseData moveSeries(const AETitlesCache& peers, const Http::Request& request,
                                         const Parameters& parameters);
};
