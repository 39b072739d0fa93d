#include "api/LoginCredentials.h"

#include "api/MediaType.h"
#include "http/DocumentBody.h"
#include "http/Request.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

const QString loginItem = QStringLiteral("login");
const QString passwordItem = QStringLiteral("password");

// Items are split first and decoded one by one, so an encoded "&" or "=" stays in its value.
LoginCredentials fromQuery(const QUrlQuery& query)
{
    return {query.queryItemValue(loginItem, QUrl::FullyDecoded),
            query.queryItemValue(passwordItem, QUrl::FullyDecoded)};
}

LoginCredentials fromForm(const QByteArray& body)
{
    // A form writes a space as "+"; QUrlQuery would keep it as a plus sign.
    QByteArray encoded = body;
    encoded.replace('+', "%20");
    return fromQuery(QUrlQuery(QString::fromUtf8(encoded)));
}

LoginCredentials fromJson(const QByteArray& body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    return {object.value(loginItem).toString(), object.value(passwordItem).toString()};
}

}  // namespace

LoginCredentials LoginCredentials::fromRequest(const Http::Request& request)
{
    if (Http::DocumentBody::isTooLarge(request))
        return {};
    const Http::DocumentBody::Turn turn;
    if (hasMediaType(request, formMediaType))
        return fromForm(request.body);
    if (hasMediaType(request, jsonMediaType))
        return fromJson(request.body);
    return fromQuery(QUrlQuery(request.url));
}
