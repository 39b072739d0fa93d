#include "dicomweb/DicomWebRoutes.h"

#include "dicomweb/BulkDataRequestProcessor.h"
#include "dicomweb/FramesRequestProcessor.h"
#include "dicomweb/MetadataRequestProcessor.h"
#include "dicomweb/QidoRequestProcessor.h"
#include "dicomweb/RenderedRequestProcessor.h"
#include "dicomweb/RetrieveRequestProcessor.h"
#include "dicomweb/StowRequestProcessor.h"
#include "dicomweb/WadoUriRequestProcessor.h"
#include "dicomweb/WorklistRequestProcessor.h"
#include "http/Server.h"

namespace {

using Callback = Http::ResourceHandler::Callback;
using Parameters = Http::ResourceHandler::Parameters;

// Any path: the CORS headers go with every answer.
Http::ResponseData dicomWebRoutesAnswerPreflight(const Http::Request&, const Parameters&)
{
    return Http::ResponseData::ok();
}

Callback dicomWebRoutesSearch(QidoRequestProcessor::Resource resource)
{
    return [resource](const Http::Request& request, const Parameters& path) {
        return QidoRequestProcessor::search(resource, request, path);
    };
}

Callback retrieve(WadoObjects::Level level)
{
    return [level](const Http::Request& request, const Parameters& path) {
        return RetrieveRequestProcessor::retrieve(level, request, path);
    };
}

Callback metadata(WadoObjects::Level level)
{
    return [level](const Http::Request& request, const Parameters& path) {
        return MetadataRequestProcessor::metadata(level, request, path);
    };
}

using LevelHandler = Http::ResponseData (*)(WadoObjects::Level, const Http::Request&, const Parameters&);

Callback atLevel(LevelHandler handler, WadoObjects::Level level)
{
    return [handler, level](const Http::Request& request, const Parameters& path) {
        return handler(level, request, path);
    };
}

}  // namespace

void DicomWebRoutes::registerAll(Http::Server& server, StoreDicomFileOperationManager& storePipeline)
{
    const Callback store = [&storePipeline](const Http::Request& request, const Parameters& path) {
        return StowRequestProcessor::store(storePipeline, request, path);
    };
    using Resource = QidoRequestProcessor::Resource;
    using Level = WadoObjects::Level;
    const auto route = [&server](const char* pathTemplate) -> Http::ResourceHandler& {
        auto handler = std::make_unique<Http::ResourceHandler>(QString::fromLatin1(pathTemplate));
        Http::ResourceHandler& added = *handler;
        server.addRequestMiddleware(std::move(handler));
        return added;
    };
    route("/studies/{study}").onGet(retrieve(Level::Study)).onPost(store);
    route("/studies/{study}/metadata").onGet(metadata(Level::Study));
    route("/studies/{study}/rendered").onGet(atLevel(RenderedRequestProcessor::rendered, Level::Study));
    route("/studies/{study}/thumbnail").onGet(atLevel(RenderedRequestProcessor::thumbnail, Level::Study));
    route("/studies/{study}/series/{series}").onGet(retrieve(Level::Series));
    route("/studies/{study}/series/{series}/metadata").onGet(metadata(Level::Series));
    route("/studies/{study}/series/{series}/rendered")
        .onGet(atLevel(RenderedRequestProcessor::rendered, Level::Series));
    route("/studies/{study}/series/{series}/thumbnail")
        .onGet(atLevel(RenderedRequestProcessor::thumbnail, Level::Series));
    route("/studies/{study}/series/{series}/instances/{instance}").onGet(retrieve(Level::Instance));
    route("/studies/{study}/series/{series}/instances/{instance}/metadata").onGet(metadata(Level::Instance));
    route("/studies/{study}/series/{series}/instances/{instance}/rendered")
        .onGet(atLevel(RenderedRequestProcessor::rendered, Level::Instance));
    route("/studies/{study}/series/{series}/instances/{instance}/thumbnail")
        .onGet(atLevel(RenderedRequestProcessor::thumbnail, Level::Instance));
    route("/studies/{study}/series/{series}/instances/{instance}/bulkdata").onGet(BulkDataRequestProcessor::bulkdata);
    route("/studies/{study}/series/{series}/instances/{instance}/bulk/{tag}").onGet(BulkDataRequestProcessor::bulk);
    route("/studies/{study}/series/{series}/instances/{instance}/pixeldata").onGet(BulkDataRequestProcessor::pixeldata);
    route("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}/rendered")
        .onGet(RenderedRequestProcessor::framesRendered);
    route("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}/thumbnail")
        .onGet(RenderedRequestProcessor::frameThumbnail);
    route("/studies/{study}/series/{series}/instances/{instance}/frames/{frames}")
        .onGet(FramesRequestProcessor::frames);
    route("/studies").onGet(dicomWebRoutesSearch(Resource::Studies)).onPost(store);
    route("/series").onGet(dicomWebRoutesSearch(Resource::Series));
    route("/studies/{study}/series").onGet(dicomWebRoutesSearch(Resource::StudySeries));
    route("/instances").onGet(dicomWebRoutesSearch(Resource::Instances));
    route("/studies/{study}/instances").onGet(dicomWebRoutesSearch(Resource::StudyInstances));
    route("/studies/{study}/series/{series}/instances").onGet(dicomWebRoutesSearch(Resource::SeriesInstances));
    route("/workitems/{workitem}")
        .onGet(WorklistRequestProcessor::getWorkitem)
        .onPost(WorklistRequestProcessor::updateWorkitem);
    route("/workitems")
        .onGet(WorklistRequestProcessor::searchWorkitems)
        .onPost(WorklistRequestProcessor::createWorklist);
    route("/workitems/{workitem}/state").onPut(WorklistRequestProcessor::changeWorkitemState);
    route("/workitems/{workitem}/cancelrequest").onPost(WorklistRequestProcessor::requestCancellation);
    route("/").onGet(WadoUriRequestProcessor::retrieve);
    route("/*").onOptions(dicomWebRoutesAnswerPreflight);
}
