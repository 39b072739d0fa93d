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
const QString masterCookieKey = QStringLiteral("masterCookie");

HttpServiceSettings& settings()
{
    return *HttpServiceSettings::instance();
}

}  // namespace

// The stores below report no failure: a following GET shows what is actually stored.

ResponseData HttpAccessRequestProcessor::getMasterCookie(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject(
        {{canChangeKey, settings().isLoaded()}, {masterCookieKey, settings().webMasterCookie()}});
}

ResponseData HttpAccessRequestProcessor::removeMasterCookie(const Http::Request&, const Parameters&)
{
    settings().setWebMasterCookie(QString(), nullptr);
    return ResponseData::noContent();
}

ResponseData HttpAccessRequestProcessor::updateMasterCookie(const Http::Request&, const Parameters&)
{
    const QString cookie = QUuid::createUuid().toString(QUuid::WithoutBraces);
    settings().setWebMasterCookie(cookie, nullptr);
    return ResponseData::jsonObject({{masterCookieKey, cookie}});
}

ResponseData HttpAccessRequestProcessor::getAcceptableAddress(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject(
        {{addressKey, settings().webAcceptAddress()}, {canChangeKey, settings().isLoaded()}});
}

ResponseData HttpAccessRequestProcessor::updateAcceptableAddress(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    const QJsonObject body = Http::parseRequestJson(request, {addressKey}, nullptr);
    if (body.isEmpty())
        return ResponseData::badRequest(QStringLiteral("Address is empty"));
    settings().setWebAcceptAddress(body.value(addressKey).toString(), nullptr);
    return ResponseData::jsonObject({{addressKey, settings().webAcceptAddress()}});
}

ResponseData HttpAccessRequestProcessor::removeAcceptableAddress(const Http::Request&, const Parameters&)
{
    settings().setWebAcceptAddress(QString(), nullptr);
    return ResponseData::noContent();
}
