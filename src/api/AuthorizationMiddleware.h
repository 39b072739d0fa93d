#pragma once

#include "http/Middleware.h"

#include <QStringList>

class SessionTable;

// The access check of the administration server, run when a request's headers are complete:
// paths outside "/v2" and the open path templates pass; every other request needs the cookie
// "sid" of a live session of its client address, or the master cookie "master" (from the
// acceptable address when one is set). Anything else is answered 401 with an empty body.
class AuthorizationMiddleware : public Http::HeadersMiddleware {
public:
    AuthorizationMiddleware(const QStringList& openPathTemplates, SessionTable& sessions)
        : m_openPathTemplates(openPathTemplates), m_sessions(sessions)
    {
    }

    Http::MiddlewareResult handle(const Http::Request& request, Http::Response& response) override;

private:
    bool needsNoCredentials(const QString& path) const;
    bool passes(const Http::Request& request, const QString& cookiePiece) const;
    static bool isMasterCookie(const QString& value);
    static bool isAcceptableAddress(const QString& clientAddress);

    const QStringList m_openPathTemplates;
    SessionTable& m_sessions;
};
