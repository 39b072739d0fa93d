/*
 * Decides from method, path and cookies whether a request goes on or ends with 401. Preflights and
 * open paths pass first; after that the pieces of the Cookie headers are tried in turn, and the
 * first valid one is enough. A "sid" is checked in the session table together with the client
 * address, a "master" value against the settings.
 */
#include "api/AuthorizationMiddleware.h"

#include "api/SessionTable.h"
#include "core/ConstantTimeEquals.h"
#include "http/PathMatch.h"
#include "http/Request.h"
#include "http/Response.h"
#include "settings/HttpServiceSettings.h"

#include <QHostInfo>

namespace {

const QString protectedPrefix = QStringLiteral("/v2");
const QString masterPrefix = QStringLiteral("master=");
const QString sidPrefix = QStringLiteral("sid=");

// The value of "name=value": the text after the first "=" up to the next one.
QString cookieValue(const QString& piece)
{
    // "sid=abc" gives "abc"; a value with its own "=" is cut, so "sid=a=b" gives "a".
    return piece.section(QLatin1Char('='), 1, 1);
}

}  // namespace

Http::MiddlewareResult AuthorizationMiddleware::handle(const Http::Request& request, Http::Response& response)
{
    // Browsers send a CORS preflight without cookies; its answer carries no data.
    if (request.method == QLatin1String("OPTIONS") || needsNoCredentials(request.url.path(QUrl::FullyDecoded)))
        return Http::MiddlewareResult::passOn();
    for (const QString& value : Http::Headers::values(request.headers, Http::Headers::cookie)) {
        for (const QString& piece : value.split(QLatin1Char(';'))) {
            // Splitting "a=1; sid=2" at ";" leaves " sid=2", and without the trimming its prefix
            // would not be recognised.
            if (passes(request, piece.trimmed()))
                return Http::MiddlewareResult::passOn();
        }
    }
    response.send(Http::ResponseData::unauthorized());
    return Http::MiddlewareResult::done();
}

bool AuthorizationMiddleware::needsNoCredentials(const QString& path) const
{
    for (const QString& pathTemplate : m_openPathTemplates) {
        QStringList parameters;
        if (Http::matchPath(pathTemplate, path, parameters) != Http::PathMatch::None)
            return true;
    }
    // The prefix is compared as plain text, so "/v20" needs credentials just as "/v2/events" does.
    return !path.startsWith(protectedPrefix);
}

bool AuthorizationMiddleware::passes(const Http::Request& request, const QString& cookiePiece) const
{
    if (cookiePiece.startsWith(masterPrefix))
        return isMasterCookie(cookieValue(cookiePiece)) && isAcceptableAddress(request.remoteAddress);
    if (cookiePiece.startsWith(sidPrefix))
        return m_sessions.checkSession(request.remoteAddress, cookieValue(cookiePiece),
                                       HttpServiceSettings::instance()->webLifetime());
    return false;
}

bool AuthorizationMiddleware::isMasterCookie(const QString& value)
{
    const QString master = HttpServiceSettings::instance()->webMasterCookie();
    // An empty setting turns the master cookie off; without the first test a bare "master=" would
    // equal it. Upper and lower case count as the same.
    return !master.isEmpty() && constantTimeEquals(master.toLower().toUtf8(), value.toLower().toUtf8());
}

// The acceptable address may be a host name: a blocking look-up on this connection's thread.
bool AuthorizationMiddleware::isAcceptableAddress(const QString& clientAddress)
{
    const QString acceptable = HttpServiceSettings::instance()->webAcceptAddress();
    // With no address set every client address will do, and an address given literally matches
    // without a look-up.
    if (acceptable.isEmpty() || acceptable == clientAddress)
        return true;
    // A failed look-up yields no addresses, so the client is refused.
    for (const QHostAddress& address : QHostInfo::fromName(acceptable).addresses()) {
        if (address.toString() == clientAddress)
            return true;
    }
    return false;
}
