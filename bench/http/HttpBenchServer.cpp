// A bare Http::Server for load tests: small JSON answers on GET /json and the files of a folder
// (with ranges), nothing else. Runs until it is killed.
#include "http/NotFoundMiddleware.h"
#include "http/ResourceHandler.h"
#include "http/Server.h"
#include "http/StaticResourcesMiddleware.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({"port", "Port to listen on (loopback).", "port", "18080"});
    options.addOption({"root", "Folder whose files are served.", "folder", "."});
    options.addOption(
        {"workers", "Worker threads (default: one per core).", "count", QString::number(QThread::idealThreadCount())});
    // Ends the program with an error on an option not declared above.
    options.process(app);

    Http::Server server(options.value("workers").toInt());
    // Registered from the narrowest to the catch-all: /json, then the folder's files, then the
    // not-found answer for what is left.
    server.addRequestMiddleware(Http::ResourceHandler("/json")
                                    .onGet([](const Http::Request&, const Http::ResourceHandler::Parameters&) {
                                        // The body is the same for each request, so a load test of
                                        // /json measures the server rather than work done here.
                                        return Http::ResponseData::jsonObject({{"status", "ok"}, {"items", 3}});
                                    })
                                    .clone());
    server.addRequestMiddleware(std::make_unique<Http::StaticResourcesMiddleware>(options.value("root")));
    server.addRequestMiddleware(std::make_unique<Http::NotFoundMiddleware>());
    const quint16 port = static_cast<quint16>(options.value("port").toUInt());
    // Bound to loopback, so the load generator has to run on the same machine.
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "cannot listen on port %u\n", port);
        return 1;
    }
    std::printf("listening on %u with %d workers\n", port, server.workerCount());
    // Output to a pipe or file is buffered; without the flush, a script waiting for this line
    // would not see it while exec runs.
    std::fflush(stdout);
    return app.exec();
}
