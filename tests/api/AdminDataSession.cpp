/*
 * Sets up what tests of stored data need and wraps their requests in a logged-in session. SetUp
 * prepares the database and settings, starts the store service, then the administration service,
 * and last logs in by query and keeps the session cookie. A single request passes through ask,
 * which adds the client address and that cookie; send and sendJson build a body and end there too.
 * askEach adds the same arguments to a batch for one curl run. Both services work on the same
 * peers cache.
 */
#include "AdminDataSession.h"

#include "dimse/StoreServiceSetup.h"

#include "settings/CertSettings.h"
#include "settings/HttpServiceSettings.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString adminDataSessionLoginByQuery = QStringLiteral("/v2/login?login=admin&password=Kopel864%21");

}  // namespace

AdminDataSession::AdminDataSession(int senderRights) : m_senderRights(senderRights)
{
}

// Defined here because the header just forward-declares the types held by two of the unique_ptr
// members, and destroying them needs the complete types.
AdminDataSession::~AdminDataSession() = default;

void AdminDataSession::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    db = std::make_unique<TestDatabase>(GetParam());
    // Ends SetUp when a fatal assertion fails inside the helper; without the macro that failure
    // would leave the helper alone and SetUp would go on.
    ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, ownTitle, dir.filePath(QStringLiteral("tmp")), storageRoot(),
                                                senderTitle, m_senderRights));
    ASSERT_TRUE(CertSettings::instance()->loadSettings());
    ASSERT_TRUE(CertSettings::instance()->setCertsPath(dir.filePath(QStringLiteral("certs"))));
    peers.reload();
    m_storePort = freeTcpPort();
    m_storeService = std::make_unique<RunningStoreService>(m_storePort, peers);
    ASSERT_TRUE(m_storeService->listening());

    HttpServiceSettings& settings = *HttpServiceSettings::instance();
    ASSERT_TRUE(settings.loadSettings());
    // Must be set before the AdminServer is built, since its constructor reads the port from these
    // settings.
    ASSERT_TRUE(settings.set(HttpServiceSettings::httpPortKey, freeTcpPort(), false));
    ASSERT_TRUE(settings.set(HttpServiceSettings::trustedProxiesKey, QStringLiteral("127.0.0.1"), false));
    QDir(dir.path()).mkpath(QStringLiteral("admin"));
    m_server = std::make_unique<AdminServer>(dir.filePath(QStringLiteral("admin")), peers);
    ASSERT_TRUE(m_server->isListening());
    const HttpAnswer login
        = m_server->request(QStringLiteral("POST"), adminDataSessionLoginByQuery, fromAddress(m_address));
    // Takes the cookie's name and value up to the first semicolon: "sid=ab; HttpOnly" gives
    // "sid=ab", ready to be sent back. Without a match the cookie is empty and the assertion below
    // reports the login's status.
    static const QRegularExpression sid(QStringLiteral("^(sid=[^;]+);"));
    m_cookie = sid.match(login.header(QStringLiteral("set-cookie"))).captured(1);
    ASSERT_FALSE(m_cookie.isEmpty()) << login.status;
}

HttpAnswer AdminDataSession::ask(const QString& method, const QString& path, const QStringList& more) const
{
    return m_server->request(method, path, fromAddress(m_address) + withCookie(m_cookie) + more);
}

HttpAnswer AdminDataSession::send(const QString& method, const QString& path, const QByteArray& body,
                                  const QString& contentType) const
{
    const AdminServer::Request request = bodyRequest(method, path, body, contentType);
    return ask(request.method, request.path, request.arguments);
}

AdminServer::Request AdminDataSession::bodyRequest(const QString& method, const QString& path, const QByteArray& body,
                                                   const QString& contentType)
{
    // The body travels as a curl argument, so it must be UTF-8 text, and curl reads one that
    // starts with "@" as a file name.
    return {method,
            path,
            {QStringLiteral("-H"), QStringLiteral("Content-Type: ") + contentType, QStringLiteral("--data-binary"),
             QString::fromUtf8(body)}};
}

std::vector<HttpAnswer> AdminDataSession::askEach(std::vector<AdminServer::Request> requests) const
{
    for (AdminServer::Request& request : requests)
        request.arguments = fromAddress(m_address) + withCookie(m_cookie) + request.arguments;
    return m_server->requestEach(requests);
}

HttpAnswer AdminDataSession::sendJson(const QString& method, const QString& path, const QJsonObject& body) const
{
    return send(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QStringList AdminDataSession::storedFiles() const
{
    QStringList found;
    QDirIterator files(storageRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        found << files.next();
    return found;
}

// A body that is not valid JSON, or whose top level is an array, gives an empty object.
QJsonObject jsonObjectOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

QJsonArray jsonArrayOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).array();
}
