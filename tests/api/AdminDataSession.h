#pragma once

#include "AdminServer.h"

#include "support/SqlDialect.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class RunningStoreService;
class TestDatabase;

// The administration service and a store service on a test database of either server (own title
// PACS_TEST, known peer SENDER with the given rights, one storage "store" in the test's folder,
// certificates under "certs"), with a logged-in session.
class AdminDataSession : public testing::TestWithParam<SqlDialect> {
protected:
    static inline const QString ownTitle = QStringLiteral("PACS_TEST");
    static inline const QString senderTitle = QStringLiteral("SENDER");

    explicit AdminDataSession(int senderRights);
    ~AdminDataSession() override;

    void SetUp() override;

    HttpAnswer ask(const QString& method, const QString& path, const QStringList& more = {}) const;
    // A request whose body is `body` with the content type.
    HttpAnswer send(const QString& method, const QString& path, const QByteArray& body,
                    const QString& contentType = QStringLiteral("application/json")) const;
    HttpAnswer sendJson(const QString& method, const QString& path, const QJsonObject& body) const;
    // A request as `send` makes it, for askEach.
    static AdminServer::Request bodyRequest(const QString& method, const QString& path, const QByteArray& body,
                                            const QString& contentType = QStringLiteral("application/json"));
    // The requests in order through one curl run, each sent as `ask` sends it.
    std::vector<HttpAnswer> askEach(std::vector<AdminServer::Request> requests) const;

    // The address the session's requests come from (forwarded for).
    const QString& clientAddress() const { return m_address; }
    QString storageRoot() const { return dir.filePath(QStringLiteral("store")); }
    // The stored files below the storage root.
    QStringList storedFiles() const;
    quint16 storePort() const { return m_storePort; }
    // The administration service's server state.
    ServerState& state() const { return m_server->services().state; }
    // Its table of sender sessions.
    ContextManager<UploadContext>& uploads() const { return m_server->services().uploads; }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    // Shared by the store and the administration service, as in the server.
    AETitlesCache peers;

private:
    int m_senderRights;
    quint16 m_storePort = 0;
    std::unique_ptr<RunningStoreService> m_storeService;
    std::unique_ptr<AdminServer> m_server;
    const QString m_address = freshClientAddress();
    QString m_cookie;
};

QJsonObject jsonObjectOf(const QByteArray& body);
QJsonArray jsonArrayOf(const QByteArray& body);
