#pragma once

#include "api/AdminServices.h"
#include "api/LoginThrottle.h"
#include "api/PasswordCheckPool.h"
#include "api/SessionTable.h"
#include "core/KnownFolders.h"
#include "dimse/AETitlesCache.h"
#include "notify/EventSource.h"
#include "notify/SubscriptionManager.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "support/AttachedServerState.h"
#include "support/HttpClient.h"
#include "support/ServiceThread.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class HttpService;

// The administration service on a thread of its own (so that the test may block on curl),
// listening on the port stored in the settings, which must have loaded. Its handlers use the
// peers given, which must outlive it, and a session table, login throttle, transfer session
// tables, store pipeline, event source and subscription manager of its own (loaded from the
// database when the server is built), and a server state of its own, which settings changes are
// published to while the server exists.
class AdminServer {
public:
    AdminServer(const QString& frontEndFolder, AETitlesCache& peers);

    const AdminServices& services() const { return m_services; }
    ~AdminServer();
    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    bool isListening() const { return m_listening; }
    quint16 port() const { return m_port; }

    // curl against the service; the path may carry a query.
    HttpAnswer request(const QString& method, const QString& path, const QStringList& arguments = {}) const;

    struct Request {
        QString method;
        QString path;
        QStringList arguments;
    };
    // The requests in order through one curl run, one answer each.
    std::vector<HttpAnswer> requestEach(const std::vector<Request>& requests) const;

private:
    QStringList curlArguments(const Request& request) const;

    AttachedServerState m_state;
    SessionTable m_sessions;
    LoginThrottle m_loginThrottle;
    PasswordCheckPool m_passwordChecks;
    ContextManager<UploadContext> m_uploads;
    ContextManager<ReceiverContext> m_receptions;
    ContextManager<ArchiveContext> m_archives;
    EventSource m_events;
    SubscriptionManager m_subscriptions;
    KnownFolders m_folders;
    RegionalArchiveRetrievedObjects m_retrieved;
    StoreDicomFileOperationManager m_storePipeline{m_events, m_folders, m_retrieved};
    const AdminServices m_services;
    ServiceThread m_thread;
    std::unique_ptr<HttpService> m_service;
    quint16 m_port = 0;
    bool m_listening = false;
};

// A client address of its own for each call ("10.77.x.y"), sent through the forwarding header of
// the trusted loopback proxy, so that sessions and login failures of one case never meet another's.
QString freshClientAddress();
QStringList fromAddress(const QString& address);
QStringList withCookie(const QString& cookie);
