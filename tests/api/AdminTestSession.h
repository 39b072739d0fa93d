#pragma once

#include "AdminServer.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

// The administration service with a logged-in session of a client address of its own, for the
// endpoint tests. The settings groups must have loaded; the service listens on a free port.
class AdminTestSession {
public:
    AdminTestSession();

    // Whether the service listens and the login gave a session.
    bool ready() const { return !m_sid.isEmpty(); }
    // Who the service notifies of which event type.
    SubscriptionManager& subscriptions() const { return m_server->services().subscriptions; }

    HttpAnswer ask(const QString& method, const QString& path, const QStringList& more = {}) const;
    HttpAnswer sendJson(const QString& method, const QString& path, const QJsonObject& body) const;
    // The bytes go through a file, so that any byte reaches the server as it is.
    HttpAnswer sendBytes(const QString& method, const QString& path, const QString& contentType,
                         const QByteArray& body) const;

private:
    QTemporaryDir m_dir;
    AETitlesCache m_peers;
    std::unique_ptr<AdminServer> m_server;
    QString m_address;
    QString m_sid;
};

QJsonObject jsonOf(const HttpAnswer& answer);
// The JSON body without white space, for comparing it as text.
QByteArray compactJson(const HttpAnswer& answer);
