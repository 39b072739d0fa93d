/*
 * Starts an administration server on a free port, logs in once and sends later requests with the
 * session cookie from that login. The constructor works in order and returns early on failure,
 * which leaves m_sid empty. Bodies are first written to files in m_dir, and curl arguments naming
 * them then go through ask or askEach. Check ready() before sending, since m_server can still be
 * null.
 */
#include "AdminTestSession.h"

#include "settings/HttpServiceSettings.h"
#include "support/FreePort.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

AdminTestSession::AdminTestSession()
{
    HttpServiceSettings& http = *HttpServiceSettings::instance();
    if (!http.set(HttpServiceSettings::httpPortKey, freeTcpPort(), false)
        || !http.set(HttpServiceSettings::trustedProxiesKey, QStringLiteral("127.0.0.1"), false))
        return;
    m_server = std::make_unique<AdminServer>(m_dir.path(), m_peers);
    if (!m_server->isListening())
        return;
    m_address = freshClientAddress();
    const HttpAnswer login = m_server->request(QStringLiteral("POST"), "/v2/login?login=admin&password=Kopel864%21",
                                               fromAddress(m_address));
    // Takes the text between "sid=" and the first semicolon: "sid=abc; Path=/" gives "abc".
    // Without a match the capture is empty, so ready() stays false.
    static const QRegularExpression cookie(QStringLiteral("^sid=([^;]+);"));
    m_sid = cookie.match(login.header(QStringLiteral("set-cookie"))).captured(1);
}

HttpAnswer AdminTestSession::ask(const QString& method, const QString& path, const QStringList& more) const
{
    return m_server->request(method, path, fromAddress(m_address) + withCookie(QStringLiteral("sid=") + m_sid) + more);
}

HttpAnswer AdminTestSession::sendJson(const QString& method, const QString& path, const QJsonObject& body) const
{
    return sendBytes(method, path, QStringLiteral("application/json"), QJsonDocument(body).toJson());
}

HttpAnswer AdminTestSession::sendBytes(const QString& method, const QString& path, const QString& contentType,
                                       const QByteArray& body) const
{
    const AdminServer::Request request = bytesRequest(method, path, contentType, body);
    // Empty arguments mark a body file that could not be written; sending anyway would make a
    // request without its body.
    if (request.arguments.isEmpty())
        return {};
    return ask(request.method, request.path, request.arguments);
}

AdminServer::Request AdminTestSession::jsonRequest(const QString& method, const QString& path,
                                                   const QJsonObject& body) const
{
    return bytesRequest(method, path, QStringLiteral("application/json"), QJsonDocument(body).toJson());
}

std::vector<HttpAnswer> AdminTestSession::askEach(std::vector<AdminServer::Request> requests) const
{
    for (AdminServer::Request& request : requests)
        request.arguments = fromAddress(m_address) + withCookie(QStringLiteral("sid=") + m_sid) + request.arguments;
    return m_server->requestEach(requests);
}

AdminServer::Request AdminTestSession::bytesRequest(const QString& method, const QString& path,
                                                    const QString& contentType, const QByteArray& body) const
{
    // The counter gives a new name per body, so requests prepared together for askEach don't
    // overwrite each other's files.
    QFile file(m_dir.filePath(QStringLiteral("body-%1").arg(++m_bodyFiles)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(body) != body.size())
        return {method, path, {}};
    file.close();
    // The empty "Expect:" stops curl from asking for a 100 Continue before the body. --data-binary
    // keeps line breaks, which --data would strip from a file.
    return {
        method, path, {"-H", "Content-Type: " + contentType, "-H", "Expect:", "--data-binary", "@" + file.fileName()}};
}

QJsonObject jsonOf(const HttpAnswer& answer)
{
    // A body that is not JSON, or is a JSON array, gives an empty object.
    return QJsonDocument::fromJson(answer.body).object();
}

QByteArray compactJson(const HttpAnswer& answer)
{
    return QJsonDocument::fromJson(answer.body).toJson(QJsonDocument::Compact);
}
