#include "api/HttpAccessRequestProcessor.h"

#include "api/MediaType.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/HttpServiceSettings.h"

#include <QJsonObject>
#include <QUuid>

using Http::ResponseData;

namespace {

const QString addressKey = QStringLiteral("address");
const QString canChangeKey = QStringLiteral("canChange");
const QString httpAccessMasterCookieKey = QStringLiteral("masterCookie");

HttpServiceSettings& httpAccessSettings()
{
    return *HttpServiceSettings::instance();
}

}  // namespace

// The stores below report no failure: a following GET shows what is actually stored.

ResponseData HttpAccessRequestProcessor::getMasterCookie(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject({{canChangeKey, httpAccessSettings().isLoaded()},
                                     {httpAccessMasterCookieKey, httpAccessSettings().webMasterCookie()}});
}

ResponseData HttpAccessRequestProcessor::removeMasterCookie(const Http::Request&, const Parameters&)
{
    httpAccessSettings().setWebMasterCookie(QString());
    return ResponseData::noContent();
}

ResponseData HttpAccessRequestProcessor::updateMasterCookie(const Http::Request&, const Parameters&)
{
    const QString cookie = QUuid::createUuid().toString(QUuid::WithoutBraces);
    httpAccessSettings().setWebMasterCookie(cookie);
    return ResponseData::jsonObject({{httpAccessMasterCookieKey, cookie}});
}

ResponseData HttpAccessRequestProcessor::getAcceptableAddress(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject(
        {{addressKey, httpAccessSettings().webAcceptAddress()}, {canChangeKey, httpAccessSettings().isLoaded()}});
}

ResponseData HttpAccessRequestProcessor::updateAcceptableAddress(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    const QJsonObject body
        = Http::parseRequestJson(request, {addressKey}, &refusal, QStringLiteral("Address is empty"));
    if (body.isEmpty())
        return refusal;
    httpAccessSettings().setWebAcceptAddress(body.value(addressKey).toString());
    return ResponseData::jsonObject({{addressKey, httpAccessSettings().webAcceptAddress()}});
}

ResponseData HttpAccessRequestProcessor::removeAcceptableAddress(const Http::Request&, const Parameters&)
{
    httpAccessSettings().setWebAcceptAddress(QString());
    return ResponseData::noContent();
}
