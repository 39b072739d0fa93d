#pragma once

#include "http/Middleware.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>

namespace Http {

// Serves the files below a root folder for any method, a folder by its "index.html" (or
// "index.htm"), with byte ranges; a path that climbs above the root is refused with 403. Files are
// streamed, never read whole.
class StaticResourcesMiddleware : public RequestMiddleware {
public:
    explicit StaticResourcesMiddleware(const QString& root) : m_root(root) { }

    MiddlewareResult handle(const Request& request, Response& response) override;

    // Answers with the file (or the part a Range header asks for); false, with nothing sent, when
    // the file can't be read.
    bool serveFile(const Request& request, Response& response, const QFileInfo& file) const;

private:
    QString m_root;
    QMimeDatabase m_mimeTypes;
};

}
