#include "app/LocalServer.h"

#include "core/logging/LogStream.h"

#include <QLocalServer>
#include <QLocalSocket>

LocalServer::LocalServer(const QString& key, QObject* parent) : QThread(parent), m_key(key)
{
}

LocalServer::~LocalServer()
{
    quit();
    wait();
}

bool LocalServer::startListening()
{
    start(QThread::InheritPriority);
    m_decided.acquire();
    return m_listening;
}

void LocalServer::run()
{
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    // The probe found nobody answering, so a socket file of that name was left by an instance
    // that did not end cleanly; it would refuse the new listener.
    QLocalServer::removeServer(m_key);
    m_listening = server.listen(m_key);
    if (!m_listening)
        logError() << "LocalServer: cannot listen on " << m_key << ": " << server.errorString();
    m_decided.release();
    if (!m_listening)
        return;
    connect(&server, &QLocalServer::newConnection, &server, [&server] {
        while (QLocalSocket* connection = server.nextPendingConnection())
            delete connection;
    });
    exec();
    server.close();
}
