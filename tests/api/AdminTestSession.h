#pragma once

#include "AdminServer.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// The administration service with a logged-in session of a client address of its own, for the
// endpoint tests. The settings groups must have loaded; the service listens on a free port.
class AdminTestSession {
public:
    AdminTestSession();

    // Whether the service listens and the login gave a session.
    bool ready() const { return !m_sid.isEmpty(); }
    // Who the service notifies of which event type.
    SubscriptionManager& subscriptions() const { return m_server->services().subscriptions; }
    // What the service tells of settings changes and reads the scheduled task types from.
    ServerState& state() const { return m_server->services().state; }

    HttpAnswer ask(const QString& method, const QString& path, const QStringList& more = {}) const;
    HttpAnswer sendJson(const QString& method, const QString& path, const QJsonObject& body) const;
    // The bytes go through a file, so that any byte reaches the server as it is.
    HttpAnswer sendBytes(const QString& method, const QString& path, const QString& contentType,
                         const QByteArray& body) const;
    // Requests as sendJson and sendBytes make them, for askEach (each body in a file of its own); a
    // request without arguments when the file could not be written.
    AdminServer::Request jsonRequest(const QString& method, const QString& path, const QJsonObject& body) const;
    AdminServer::Request bytesRequest(const QString& method, const QString& path, const QString& contentType,
                                      const QByteArray& body) const;
    // The requests in order through one curl run, each sent as `ask` sends it.
    std::vector<HttpAnswer> askEach(std::vector<AdminServer::Request> requests) const;

private:
    QTemporaryDir m_dir;
    mutable int m_bodyFiles = 0;
    AETitlesCache m_peers;
    std::unique_ptr<AdminServer> m_server;
    QString m_address;
    QString m_sid;
};

QJsonObject jsonOf(const HttpAnswer& answer);
// The JSON body without white space, for comparing it as text.
QByteArray compactJson(const HttpAnswer& answer);
