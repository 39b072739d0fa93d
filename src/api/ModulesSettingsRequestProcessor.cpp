#include "api/ModulesSettingsRequestProcessor.h"

#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/HttpServiceSettings.h"
#include "settings/SettingsRegistry.h"

#include <QJsonObject>

using Http::ResponseData;

namespace {

const QString maxRequestSizeKey = QStringLiteral("maxRequestSize");
constexpr int largestRequestSizeMiB = 10000;

ResponseData importSettingsJson()
{
    const HttpServiceSettings& settings = *HttpServiceSettings::instance();
    return ResponseData::jsonObject({{QStringLiteral("canChange"), settings.isLoaded()},
                                     {maxRequestSizeKey, settings.maxHttpPayloadSize()},
                                     {QStringLiteral("needRestart"), settingsChanged()}});
}

}  // namespace

ResponseData ModulesSettingsRequestProcessor::getImportSettings(const Http::Request&, const Parameters&)
{
    return importSettingsJson();
}

ResponseData ModulesSettingsRequestProcessor::updateImportSettings(const Http::Request& request, const Parameters&)
{
    const QJsonObject body = Http::parseRequestJson(request, {maxRequestSizeKey}, nullptr);
    if (body.isEmpty())
        return ResponseData::badRequest(QString());
    const QJsonValue size = body.value(maxRequestSizeKey);
    // A value given as anything but a number is left alone.
    if (!size.isDouble())
        return importSettingsJson();
    // A fraction or a value beyond 32 bits reads as 0.
    const int mebibytes = size.toInt();
    if (mebibytes <= 0 || mebibytes > largestRequestSizeMiB)
        return ResponseData::badRequest(QString());
    if (!HttpServiceSettings::instance()->setMaxHttpPayloadSize(mebibytes, nullptr))
        return ResponseData::internalServerError();
    return importSettingsJson();
}
