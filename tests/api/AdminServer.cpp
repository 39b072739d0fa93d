/*
 * Runs the administration service on its own thread and sends it curl requests. The constructor
 * connects the event source and the server state to their receivers, reads the port, then builds
 * and starts the HttpService on the service thread; the destructor stops and destroys it on that
 * thread too. Single requests and batches share one argument builder, so they carry the same
 * options.
 */
#include "AdminServer.h"

#include "api/HttpService.h"
#include "settings/HttpServiceSettings.h"

#include <atomic>

AdminServer::AdminServer(const QString& frontEndFolder, AETitlesCache& peers)
    : m_services{peers,        m_sessions, m_loginThrottle, m_passwordChecks, m_uploads,
                 m_receptions, m_archives, m_storePipeline, m_subscriptions,  m_state.state}
{
    QObject::connect(&m_events, &EventSource::sendEvent, &m_subscriptions, &SubscriptionManager::onEvent);
    // A direct connection runs the slot in the emitting thread, before the emit returns.
    QObject::connect(&m_state.state, &ServerState::updateServerState, &m_storePipeline,
                     &OperationHandlerManager::reinitializePipeline, Qt::DirectConnection);
    m_port = static_cast<quint16>(HttpServiceSettings::instance()->httpPort());
    m_thread.run([&] {
        m_service = std::make_unique<HttpService>(m_services, frontEndFolder);
        m_listening = m_service->startListener(0);
    });
}

AdminServer::~AdminServer()
{
    m_thread.run([this] {
        m_service->stop();
        m_service.reset();
    });
}

HttpAnswer AdminServer::request(const QString& method, const QString& path, const QStringList& arguments) const
{
    return curl(curlArguments({method, path, arguments}));
}

std::vector<HttpAnswer> AdminServer::requestEach(const std::vector<Request>& requests) const
{
    std::vector<QStringList> argumentLists;
    for (const Request& one : requests)
        argumentLists.push_back(curlArguments(one));
    return curlEach(argumentLists);
}

QStringList AdminServer::curlArguments(const Request& request) const
{
    // With --path-as-is curl sends "/../" as written instead of resolving it first, which the
    // tests of climbing paths depend on.
    return QStringList{"--path-as-is", "--max-time", "30", "-X", request.method} + request.arguments
        + QStringList{QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(request.path)};
}

QString freshClientAddress()
{
    static std::atomic<int> next{1};
    const int n = next++;
    // Keeps the last part within 1 to 250: n = 249 ends in 0 and 250, n = 250 in 1 and 1.
    return QStringLiteral("10.77.%1.%2").arg(n / 250).arg(n % 250 + 1);
}

QStringList fromAddress(const QString& address)
{
    return {QStringLiteral("-H"), QStringLiteral("X-Forwarded-For: ") + address};
}

QStringList withCookie(const QString& cookie)
{
    return {QStringLiteral("-H"), QStringLiteral("Cookie: ") + cookie};
}
