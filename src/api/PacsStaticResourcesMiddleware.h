#pragma once

#include "http/StaticResourcesMiddleware.h"

// The files of the administration front-end. Paths under "/v2" are left to the routes; "/" and
// every other path that names no file get the front-end's "index.html", since the front-end
// resolves its own page addresses. Existing files are served as the base serves them (a path that
// climbs above the root included: 403).
class PacsStaticResourcesMiddleware : public Http::StaticResourcesMiddleware {
public:
    explicit PacsStaticResourcesMiddleware(const QString& root) : StaticResourcesMiddleware(root), m_root(root) { }

    Http::MiddlewareResult handle(const Http::Request& request, Http::Response& response) override;
    // Takes every request outside "/v2": each gets a file or the front-end's page.
    Http::MiddlewareResult judgeHead(const Http::Request& request, Http::Response& response) override;

private:
    bool serveIndex(const Http::Request& request, Http::Response& response) const;

    QString m_root;
};
