/*
 * Holds the route table of the administration API and turns it into request handlers. adminRoutes
 * builds the table from the services: a row joins a path template to callbacks, each paired with
 * the ResourceHandler method that binds it to an HTTP method. registerAdminRoutes adds one handler
 * per row to the server, while adminRouteReadPaths walks a freshly built table and collects the
 * templates that have a GET. The callbacks refer to the services themselves and not to the
 * AdminServices struct, so the services must live as long as the handlers. Row order decides which
 * template gets a request.
 */
#include "api/AdminRoutes.h"

#include "api/ArchiverRequestProcessor.h"
#include "api/ArchivingTaskRequestProcessor.h"
#include "api/AETitlesRequestProcessor.h"
#include "api/AdminServices.h"
#include "api/AuthenticationRequestProcessor.h"
#include "api/EventsRequestProcessor.h"
#include "api/Hl7HostsRequestProcessor.h"
#include "api/HttpAccessRequestProcessor.h"
#include "api/MWLRequestProcessor.h"
#include "api/LogsRequestProcessor.h"
#include "api/ModulesDicomTlsRequestProcessor.h"
#include "api/ModulesSettingsRequestProcessor.h"
#include "api/NotificationSettingsRequestProcessor.h"
#include "api/ObjectsRequestProcessor.h"
#include "api/RegionalArchiveTaskRequestProcessor.h"
#include "api/ReceiverRequestProcessor.h"
#include "api/RemovingByStorageTaskRequestProcessor.h"
#include "api/RemovingOldestTaskRequestProcessor.h"
#include "api/SenderRequestProcessor.h"
#include "api/SeriesRequestProcessor.h"
#include "api/SettingsBackupRequestProcessor.h"
#include "api/StoragesRequestProcessor.h"
#include "api/StudyRequestProcessor.h"
#include "api/SubscriptionsRequestProcessor.h"
#include "api/SystemRequestProcessor.h"
#include "api/TasksScheduleRequestProcessor.h"
#include "http/ResourceHandler.h"
#include "http/Server.h"
#include "pipeline/StoreDicomFileOperationManager.h"

#include <vector>

using Http::ResourceHandler;
using Http::ResponseData;
using TlsFile = ModulesDicomTlsRequestProcessor::TlsFile;

namespace {

using AdminRoutesBinder = ResourceHandler& (ResourceHandler::*)(ResourceHandler::Callback);

// One HTTP method of a row. The pair is plain data until registerAdminRoutes applies it: {GET, f}
// becomes handler.onGet(f). With the method kept as a member pointer, a single loop can bind them
// all without a switch, and adminRouteReadPaths can recognise a GET by comparing pointers.
struct MethodHandler {
    AdminRoutesBinder bind;
    ResourceHandler::Callback callback;
};

// A path with the methods it answers. A row turns into a ResourceHandler of its own, so the
// methods of one path belong together in one row; a second row with the same template would become
// a separate handler further down the chain.
struct Route {
    // Not owned: the rows give string literals, which live as long as the program. A pointer into
    // a temporary string would dangle by the time the table is walked. The text is converted with
    // fromLatin1, so it has to stay within Latin-1.
    const char* pathTemplate;
    std::vector<MethodHandler> handlers;
};

const AdminRoutesBinder GET = &ResourceHandler::onGet;
const AdminRoutesBinder POST = &ResourceHandler::onPost;
const AdminRoutesBinder PUT = &ResourceHandler::onPut;
// The Windows header winnt.h defines a macro of this name, so an include that pulls it in above
// this line would break the definition.
const AdminRoutesBinder DELETE = &ResourceHandler::onDelete;
const AdminRoutesBinder OPTIONS = &ResourceHandler::onOptions;

// A handler of the processor object, which keeps the services it was given.
template <typename Processor>
ResourceHandler::Callback
adminRouteHandledBy(const Processor& processor,
                    ResponseData (Processor::*handler)(const Http::Request&, const ResourceHandler::Parameters&) const)
{
    // The processor is captured by value because adminRoutes passes local objects that are gone
    // once the table is returned; each callback owns a copy. The lambda is not mutable, so that
    // copy is const inside it, which is why the handler must be a const member function. A plain
    // data member of a processor would not be shared between callbacks, for instance between login
    // and changeLoginData; what they share has to sit in the services.
    return [processor, handler](const Http::Request& request, const ResourceHandler::Parameters& parameters) {
        return (processor.*handler)(request, parameters);
    };
}

// The service's type as the handler names it (so a handler may take it const), not deduced from
// the argument.
template <typename Service>
struct AdminRouteServiceOf {
    using type = Service;
};
// A nested type takes no part in deduction, so Service comes from the handler's signature alone.
// ArchivingTaskRequestProcessor::getSummary takes a const ServerState&, which makes Service const
// ServerState, and the non-const state then binds to it. If the argument were deduced as well, it
// would give plain ServerState, the two results would disagree and the call would not compile.
template <typename Service>
using AdminRouteService = typename AdminRouteServiceOf<Service>::type;

// A handler that is given one service before the request.
template <typename Service>
ResourceHandler::Callback adminRouteGiven(AdminRouteService<Service>& service,
                                          ResponseData (*handler)(Service&, const Http::Request&,
                                                                  const ResourceHandler::Parameters&))
{
    // Captures the object that the reference parameter refers to, so the callback stays valid
    // after this function returns, for as long as the service lives. Captured by value, the
    // service would be copied, and the handlers of different rows would no longer work on the same
    // sessions or state.
    return [&service, handler](const Http::Request& request, const ResourceHandler::Parameters& parameters) {
        return handler(service, request, parameters);
    };
}

// A handler that is given two services before the request.
template <typename First, typename Second>
ResourceHandler::Callback adminRouteGiven(AdminRouteService<First>& first, AdminRouteService<Second>& second,
                                          ResponseData (*handler)(First&, Second&, const Http::Request&,
                                                                  const ResourceHandler::Parameters&))
{
    // The order is that of the handler's signature: the subscription rows pass the subscriptions
    // first and the server state second. Both types come from the handler, so the compiler checks
    // the arguments against it.
    return [&first, &second, handler](const Http::Request& request, const ResourceHandler::Parameters& parameters) {
        return handler(first, second, request, parameters);
    };
}

// A CORS preflight that passed the access check; the CORS headers go with every answer.
ResponseData adminRoutesAnswerPreflight(const Http::Request&, const ResourceHandler::Parameters&)
{
    return ResponseData::ok();
}

// The two methods of one TLS file path. download and upload are called here, while the table is
// being built, and what they return is the callback that later answers the request. The file is
// therefore fixed by the row and not read from the path. Only upload is given the server state.
std::vector<MethodHandler> tlsFileHandlers(ServerState& state, ModulesDicomTlsRequestProcessor::TlsFile file)
{
    return {{GET, ModulesDicomTlsRequestProcessor::download(file)},
            {PUT, ModulesDicomTlsRequestProcessor::upload(state, file)}};
}

// Shared by "/v2/studies/{study-uid}/series/{series-uid}" and "/v2/series/{series-uid}", so that
// both answer the same methods. The second template has no study-uid, so the handlers cannot count
// on that parameter being there.
std::vector<MethodHandler> seriesHandlers()
{
    return {{GET, &SeriesRequestProcessor::getSeries}, {DELETE, &SeriesRequestProcessor::removeSeries}};
}

// Rows are tried in this order: a fixed path before the template that would also match it
// ("/v2/aetitles/transfer-syntaxes" before "/v2/aetitles/{aetitle-id}").
std::vector<Route> adminRoutes(const AdminServices& services)
{
    // This processor and aeTitles are locals that end with this function; adminRouteHandledBy
    // copies them into the callbacks before that. Every call of adminRoutes makes new ones.
    const AuthenticationRequestProcessor authentication(services.sessions, services.loginThrottle,
                                                        services.passwordChecks);
    const AETitlesRequestProcessor aeTitles(services.peers, services.state);
    // Through this const reference adminRouteGiven accepts only handlers that take a const
    // AETitlesCache&, so the move endpoints get read access to the peers. aeTitles above is given
    // the non-const services.peers instead.
    const AETitlesCache& peers = services.peers;
    ServerState& state = services.state;
    // Hands commit two services ahead of the request. The init captures bind to the objects behind
    // the references in services, so the callback does not depend on the AdminServices struct,
    // which may be gone when a request comes in.
    const ResourceHandler::Callback commitReception
        = [&receptions = services.receptions, &pipeline = services.storePipeline](
              const Http::Request& request, const ResourceHandler::Parameters& parameters) {
              return ReceiverRequestProcessor::commit(receptions, pipeline, request, parameters);
          };
    // Static functions stand here directly when they need no service, inside adminRouteGiven when
    // they take one or two, and members of a processor object inside adminRouteHandledBy. Other
    // orders to keep: "/v2/events/types" and its fixed siblings before "/v2/events/{event-id}",
    // and "/v2/mwl/cleanup" and "/v2/mwl/statuses" before "/v2/mwl/{procedure-uid}". If the
    // template came first, "/v2/mwl/statuses" would match it with "statuses" as the procedure-uid.
    // Short and long paths to the same thing name the same handler, as the two rows with
    // getSeriesObjects do, so a change to one usually belongs in the other.
    return {
        {"/v2/login", {{POST, adminRouteHandledBy(authentication, &AuthenticationRequestProcessor::login)}}},
        {"/v2/settings",
         {{GET, &SettingsBackupRequestProcessor::exportSettings},
          {PUT, &SettingsBackupRequestProcessor::importSettings}}},
        {"/v2/login/settings",
         {{PUT, adminRouteHandledBy(authentication, &AuthenticationRequestProcessor::changeLoginData)}}},
        {"/v2/about", {{GET, &SystemRequestProcessor::about}}},
        {"/v2/aetitles",
         {{GET, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::getAETitles)},
          {POST, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::addAETitle)}}},
        {"/v2/aetitles/transfer-syntaxes", {{GET, &AETitlesRequestProcessor::getTransferSyntaxes}}},
        {"/v2/aetitles/{aetitle-id}",
         {{PUT, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::updateAETitle)},
          {GET, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::getAETitle)},
          {DELETE, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::removeAETitle)}}},
        {"/v2/aetitles/{aetitle-id}/echo", {{POST, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::echo)}}},
        {"/v2/aetitles/{aetitle-id}/certificate",
         {{GET, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::getCertificate)},
          {PUT, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::updateCertificate)},
          {DELETE, adminRouteHandledBy(aeTitles, &AETitlesRequestProcessor::removeCertificate)}}},
        {"/v2/storages",
         {{GET, &StoragesRequestProcessor::getStorages}, {POST, &StoragesRequestProcessor::addStorage}}},
        {"/v2/storages/{storage-id}",
         {{GET, &StoragesRequestProcessor::getStorage},
          {PUT, &StoragesRequestProcessor::updateStorage},
          {DELETE, adminRouteGiven(services.storePipeline.folders(), &StoragesRequestProcessor::removeStorage)}}},
        {"/v2/modules/database", {{GET, &ModulesSettingsRequestProcessor::getDatabaseSettings}}},
        {"/v2/modules/dicom",
         {{GET, &ModulesSettingsRequestProcessor::getDicomSettings},
          {PUT, &ModulesSettingsRequestProcessor::updateDicomSettings}}},
        {"/v2/modules/dicom/tls/root", tlsFileHandlers(state, TlsFile::Root)},
        {"/v2/modules/dicom/tls/scp-public", tlsFileHandlers(state, TlsFile::ScpPublic)},
        {"/v2/modules/dicom/tls/scp-private", tlsFileHandlers(state, TlsFile::ScpPrivate)},
        {"/v2/modules/dicom/tls/scu-public", tlsFileHandlers(state, TlsFile::ScuPublic)},
        {"/v2/modules/dicom/tls/scu-private", tlsFileHandlers(state, TlsFile::ScuPrivate)},
        {"/v2/modules/dicom/tls/certs",
         {{GET, &ModulesDicomTlsRequestProcessor::getCertsPath},
          {PUT, &ModulesDicomTlsRequestProcessor::updateCertsPath}}},
        {"/v2/modules/http",
         {{GET, &ModulesSettingsRequestProcessor::getHttpSettings},
          {PUT, &ModulesSettingsRequestProcessor::updateHttpSettings}}},
        {"/v2/modules/http/import-settings",
         {{GET, &ModulesSettingsRequestProcessor::getImportSettings},
          {PUT, &ModulesSettingsRequestProcessor::updateImportSettings}}},
        {"/v2/modules/wado",
         {{GET, &ModulesSettingsRequestProcessor::getWadoSettings},
          {PUT, &ModulesSettingsRequestProcessor::updateWadoSettings}}},
        {"/v2/modules/notifications/email",
         {{GET, &NotificationSettingsRequestProcessor::getEmailSettings},
          {PUT, adminRouteGiven(services.subscriptions, &NotificationSettingsRequestProcessor::updateEmailSettings)}}},
        {"/v2/modules/smtp/test", {{POST, &NotificationSettingsRequestProcessor::testSmtp}}},
        {"/v2/modules/smtp",
         {{GET, &NotificationSettingsRequestProcessor::getSmtpSettings},
          {PUT, &NotificationSettingsRequestProcessor::updateSmtpSettings}}},
        {"/v2/modules/exchange",
         {{GET, &NotificationSettingsRequestProcessor::getExchangeSettings},
          {PUT, &NotificationSettingsRequestProcessor::updateExchangeSettings}}},
        {"/v2/modules/exchange/test", {{POST, &NotificationSettingsRequestProcessor::testExchange}}},
        {"/v2/http-access/master-cookie",
         {{GET, &HttpAccessRequestProcessor::getMasterCookie},
          {DELETE, &HttpAccessRequestProcessor::removeMasterCookie}}},
        {"/v2/http-access/master-cookie/update", {{POST, &HttpAccessRequestProcessor::updateMasterCookie}}},
        {"/v2/http-access/acceptable-address",
         {{GET, &HttpAccessRequestProcessor::getAcceptableAddress},
          {PUT, &HttpAccessRequestProcessor::updateAcceptableAddress},
          {DELETE, &HttpAccessRequestProcessor::removeAcceptableAddress}}},
        {"/v2/modules/maintenance",
         {{GET, adminRouteGiven(state, &ModulesSettingsRequestProcessor::getMaintenanceSettings)},
          {POST, adminRouteGiven(state, &ModulesSettingsRequestProcessor::refreshMaintenance)}}},
        {"/v2/tasks/schedule",
         {{GET, &TasksScheduleRequestProcessor::getScheduleItems},
          {POST, adminRouteGiven(state, &TasksScheduleRequestProcessor::addScheduleItem)}}},
        {"/v2/tasks/schedule/{schedule-id}",
         {{GET, &TasksScheduleRequestProcessor::getScheduleItem},
          {PUT, adminRouteGiven(state, &TasksScheduleRequestProcessor::updateScheduleItem)},
          {DELETE, adminRouteGiven(state, &TasksScheduleRequestProcessor::removeScheduleItem)}}},
        {"/v2/tasks/regional-pacs",
         {{GET, &RegionalArchiveTaskRequestProcessor::getSettings},
          {PUT, adminRouteGiven(state, &RegionalArchiveTaskRequestProcessor::updateSettings)}}},
        {"/v2/tasks/regional-pacs/echo", {{POST, &RegionalArchiveTaskRequestProcessor::echo}}},
        {"/v2/tasks/regional-pacs/restart",
         {{POST, adminRouteGiven(state, &RegionalArchiveTaskRequestProcessor::restart)}}},
        {"/v2/tasks/regional-pacs/certificate",
         {{GET, &RegionalArchiveTaskRequestProcessor::getCertificate},
          {PUT, &RegionalArchiveTaskRequestProcessor::updateCertificate},
          {DELETE, &RegionalArchiveTaskRequestProcessor::removeCertificate}}},
        {"/v2/tasks/regional-pacs/summary",
         {{GET, adminRouteGiven(state, &RegionalArchiveTaskRequestProcessor::getSummary)}}},
        {"/v2/tasks/regional-pacs/reset-failed-status",
         {{POST, adminRouteGiven(state, &RegionalArchiveTaskRequestProcessor::resetFailedStatus)}}},
        {"/v2/tasks/archiving",
         {{GET, &ArchivingTaskRequestProcessor::getSettings},
          {PUT, adminRouteGiven(state, &ArchivingTaskRequestProcessor::updateSettings)}}},
        {"/v2/tasks/archiving/summary", {{GET, adminRouteGiven(state, &ArchivingTaskRequestProcessor::getSummary)}}},
        {"/v2/tasks/archiving/reset-failed-status", {{POST, &ArchivingTaskRequestProcessor::resetFailedStatus}}},
        {"/v2/tasks/archiving/restart", {{POST, adminRouteGiven(state, &ArchivingTaskRequestProcessor::restart)}}},
        {"/v2/tasks/removing-oldest",
         {{GET, &RemovingOldestTaskRequestProcessor::getSettings},
          {PUT, adminRouteGiven(state, &RemovingOldestTaskRequestProcessor::updateSettings)}}},
        {"/v2/tasks/removing-oldest/summary",
         {{GET, adminRouteGiven(state, &RemovingOldestTaskRequestProcessor::getSummary)}}},
        {"/v2/tasks/removing-by-storage",
         {{GET, &RemovingByStorageTaskRequestProcessor::getSettings},
          {PUT, adminRouteGiven(state, &RemovingByStorageTaskRequestProcessor::updateSettings)}}},
        {"/v2/tasks/workers/settings",
         {{GET, &SystemRequestProcessor::getWorkersSettings},
          {PUT, adminRouteGiven(state, &SystemRequestProcessor::updateWorkersSettings)}}},
        {"/v2/logs", {{GET, &LogsRequestProcessor::getLog}}},
        {"/v2/logs/settings",
         {{GET, &LogsRequestProcessor::getSettings}, {PUT, &LogsRequestProcessor::updateSettings}}},
        {"/v2/logs/settings/levels", {{GET, &LogsRequestProcessor::getLevels}}},
        {"/v2/studies", {{GET, &StudyRequestProcessor::getStudies}}},
        {"/v2/studies/{study-uid}",
         {{GET, &StudyRequestProcessor::getStudy}, {DELETE, &StudyRequestProcessor::removeStudy}}},
        {"/v2/studies/{study-uid}/series", {{GET, &StudyRequestProcessor::getStudySeries}}},
        {"/v2/studies/{study-uid}/move", {{POST, adminRouteGiven(peers, &StudyRequestProcessor::moveStudy)}}},
        {"/v2/studies/{study-uid}/series/{series-uid}", seriesHandlers()},
        {"/v2/series/{series-uid}", seriesHandlers()},
        {"/v2/studies/{study-uid}/series/{series-uid}/objects", {{GET, &SeriesRequestProcessor::getSeriesObjects}}},
        {"/v2/series/{series-uid}/objects", {{GET, &SeriesRequestProcessor::getSeriesObjects}}},
        {"/v2/studies/{study-uid}/series/{series-uid}/thumbnail", {{GET, &SeriesRequestProcessor::getSeriesThumbnail}}},
        {"/v2/series/{series-uid}/thumbnail", {{GET, &SeriesRequestProcessor::getSeriesThumbnail}}},
        {"/v2/studies/{study-uid}/series/{series-uid}/move",
         {{POST, adminRouteGiven(peers, &SeriesRequestProcessor::moveSeries)}}},
        {"/v2/series/{series-uid}/move", {{POST, adminRouteGiven(peers, &SeriesRequestProcessor::moveSeries)}}},
        {"/v2/studies/{study-uid}/series/{series-uid}/objects/{object-uid}",
         {{GET, &ObjectsRequestProcessor::getObject}}},
        {"/v2/objects/{object-uid}", {{GET, &ObjectsRequestProcessor::getObject}}},
        {"/v2/studies/{study-uid}/series/{series-uid}/objects/{object-uid}/tags",
         {{GET, &ObjectsRequestProcessor::getDicomTags}}},
        {"/v2/objects/{object-uid}/tags", {{GET, &ObjectsRequestProcessor::getDicomTags}}},
        {"/v2/studies/{study-uid}/series/{series-uid}/objects/{object-uid}/payload",
         {{GET, &ObjectsRequestProcessor::getObjectPayload}}},
        {"/v2/objects/{object-uid}/payload", {{GET, &ObjectsRequestProcessor::getObjectPayload}}},
        {"/v2/mwl", {{GET, &MWLRequestProcessor::getProcedures}, {POST, &MWLRequestProcessor::addProcedure}}},
        {"/v2/mwl/cleanup", {{POST, &MWLRequestProcessor::cleanup}}},
        {"/v2/mwl/statuses", {{GET, &MWLRequestProcessor::getStatuses}}},
        {"/v2/mwl/{procedure-uid}",
         {{GET, &MWLRequestProcessor::getProcedure}, {DELETE, &MWLRequestProcessor::removeProcedure}}},
        {"/v2/mwl/{procedure-uid}/steps", {{GET, &MWLRequestProcessor::getProcedure}}},
        {"/v2/mwl/{procedure-uid}/steps/{step-id}", {{DELETE, &MWLRequestProcessor::removeStep}}},
        {"/v2/mwl/{procedure-uid}/steps/{step-id}/reset", {{POST, &MWLRequestProcessor::resetStep}}},
        {"/v2/sender", {{POST, adminRouteGiven(services.uploads, &SenderRequestProcessor::startUpload)}}},
        {"/v2/sender/{session-id}",
         {{GET, adminRouteGiven(services.uploads, &SenderRequestProcessor::getUploadState)},
          {DELETE, adminRouteGiven(services.uploads, &SenderRequestProcessor::cancelUpload)}}},
        {"/v2/receiver", {{POST, adminRouteGiven(services.receptions, &ReceiverRequestProcessor::createSession)}}},
        {"/v2/receiver/{session-id}",
         {{POST, adminRouteGiven(services.receptions, &ReceiverRequestProcessor::receiveFile)},
          {DELETE, adminRouteGiven(services.receptions, &ReceiverRequestProcessor::deleteSession)},
          {GET, adminRouteGiven(services.receptions, &ReceiverRequestProcessor::getFiles)}}},
        {"/v2/receiver/{session-id}/commit", {{POST, commitReception}}},
        {"/v2/archiver",
         {{GET, adminRouteGiven(services.archives, &ArchiverRequestProcessor::listSessions)},
          {POST, adminRouteGiven(services.archives, &ArchiverRequestProcessor::createArchive)}}},
        {"/v2/archiver/{session-id}",
         {{GET, adminRouteGiven(services.archives, &ArchiverRequestProcessor::getState)},
          {DELETE, adminRouteGiven(services.archives, &ArchiverRequestProcessor::deleteSession)}}},
        {"/v2/archiver/{session-id}/result",
         {{GET, adminRouteGiven(services.archives, &ArchiverRequestProcessor::getResult)}}},
        {"/v2/system/status", {{GET, adminRouteGiven(state, &SystemRequestProcessor::getStatus)}}},
        {"/v2/system/settings/reset", {{POST, &SystemRequestProcessor::resetSettings}}},
        {"/v2/events", {{GET, &EventsRequestProcessor::getEvents}}},
        {"/v2/events/settings",
         {{GET, &EventsRequestProcessor::getSettings}, {PUT, &EventsRequestProcessor::updateSettings}}},
        {"/v2/events/cleanup", {{POST, &EventsRequestProcessor::cleanupEvents}}},
        {"/v2/events/restart-failed", {{POST, &EventsRequestProcessor::restartFailedEvents}}},
        {"/v2/events/types", {{GET, &EventsRequestProcessor::getEventTypes}}},
        {"/v2/events/statuses", {{GET, &EventsRequestProcessor::getEventStatuses}}},
        {"/v2/events/{event-id}", {{DELETE, &EventsRequestProcessor::removeEvent}}},
        {"/v2/events/{event-id}/restart", {{POST, &EventsRequestProcessor::restartEvent}}},
        {"/v2/subscriptions",
         {{GET, adminRouteGiven(services.subscriptions, &SubscriptionsRequestProcessor::getSubscriptions)},
          {DELETE, adminRouteGiven(services.subscriptions, state, &SubscriptionsRequestProcessor::removeSubscriptions)},
          {POST, adminRouteGiven(services.subscriptions, state, &SubscriptionsRequestProcessor::addSubscription)}}},
        {"/v2/*", {{OPTIONS, adminRoutesAnswerPreflight}}},
        {"/v2/hl7/settings",
         {{GET, &Hl7HostsRequestProcessor::getHl7Hosts}, {POST, &Hl7HostsRequestProcessor::addHl7Host}}},
        {"/v2/hl7/settings/{host-id}",
         {{GET, &Hl7HostsRequestProcessor::getHl7Host},
          {PUT, &Hl7HostsRequestProcessor::updateHl7Host},
          {DELETE, &Hl7HostsRequestProcessor::removeHl7Host}}},
    };
}

}  // namespace

// Builds the table once and appends its rows as handlers, in the order in which they are to be
// tried. A second call on the same server would append the whole table again.
void registerAdminRoutes(Http::Server& server, const AdminServices& services)
{
    for (const Route& route : adminRoutes(services)) {
        ResourceHandler handler(QString::fromLatin1(route.pathTemplate));
        // Calls the binder on this handler: for the "/v2/settings" row this amounts to
        // handler.onGet(exportSettings) and handler.onPut(importSettings). The parentheses around
        // handler.*method.bind are needed because a call binds tighter than the .* operator.
        for (const MethodHandler& method : route.handlers)
            (handler.*method.bind)(method.callback);
        // The handler is a local that ends with this pass of the loop, so the server is given a
        // clone. It is taken after the methods are bound; a method bound later would reach only
        // the local object.
        server.addRequestMiddleware(handler.clone());
    }
}

// Walks the same table that registerAdminRoutes uses, so the list cannot drift from the registered
// routes. That is why it needs the services although it calls no handler. The templates come back
// unfilled, with placeholders such as "{study-uid}" still in them.
std::vector<QString> adminRouteReadPaths(const AdminServices& services)
{
    std::vector<QString> paths;
    for (const Route& route : adminRoutes(services)) {
        for (const MethodHandler& method : route.handlers) {
            // C++ defines the result of this comparison only for non-virtual functions, so onGet
            // must not become virtual. "/v2/login" has just a POST and is left out; "/v2/settings"
            // has GET and PUT and is listed once. There is no break after a match, so a row that
            // bound GET twice would be listed twice.
            if (method.bind == GET)
                paths.push_back(QString::fromLatin1(route.pathTemplate));
        }
    }
    return paths;
}
