/*
 * Reads and changes two values of the HTTP service settings: the master cookie and the address it
 * is accepted from. Each handler works directly on the shared HttpServiceSettings object and keeps
 * nothing of its own. Every change is a save that can fail, and then SettingsNotSaved gives the
 * answer in place of the success one.
 */
#include "api/HttpAccessRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/MediaType.h"
#include "api/SettingsNotSaved.h"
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

ResponseData HttpAccessRequestProcessor::getMasterCookie(const Http::Request&, const Parameters&)
{
    // "canChange" follows whether the settings have loaded, so a client can tell beforehand that
    // changes are possible.
    return ResponseData::jsonObject({{canChangeKey, httpAccessSettings().isLoaded()},
                                     {httpAccessMasterCookieKey, httpAccessSettings().webMasterCookie()}});
}

ResponseData HttpAccessRequestProcessor::removeMasterCookie(const Http::Request&, const Parameters&)
{
    // Removal is a save of an empty text, so it can fail like any other change.
    if (!httpAccessSettings().setWebMasterCookie(QString()))
        return SettingsNotSaved::answer();
    return ResponseData::noContent();
}

ResponseData HttpAccessRequestProcessor::updateMasterCookie(const Http::Request&, const Parameters&)
{
    // A random UUID in its 36-character form, 32 hex digits and 4 hyphens. It is kept in a local
    // so that the answer carries the very text handed to the settings, and it is sent only once
    // that was saved.
    const QString cookie = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!httpAccessSettings().setWebMasterCookie(cookie))
        return SettingsNotSaved::answer();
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
    // An empty object means the parse refused the request and filled in the answer, with the text
    // given above for a missing address.
    if (body.isEmpty())
        return refusal;
    const QString address = body.value(addressKey).toString();
    // The length is checked before the save, so an overlong address leaves the stored one
    // untouched.
    if (std::optional<ResponseData> overlong
        = ColumnText::firstOverlong({ColumnText::settingValue(addressKey, address)}))
        return std::move(*overlong);
    if (!httpAccessSettings().setWebAcceptAddress(address))
        return SettingsNotSaved::answer();
    // Read back from the settings rather than echoed from the body, so the client sees the value
    // now in force.
    return ResponseData::jsonObject({{addressKey, httpAccessSettings().webAcceptAddress()}});
}

ResponseData HttpAccessRequestProcessor::removeAcceptableAddress(const Http::Request&, const Parameters&)
{
    if (!httpAccessSettings().setWebAcceptAddress(QString()))
        return SettingsNotSaved::answer();
    return ResponseData::noContent();
}
