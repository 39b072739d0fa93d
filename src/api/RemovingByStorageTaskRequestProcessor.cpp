#include "api/RemovingByStorageTaskRequestProcessor.h"

#include "api/MaintenanceTaskEndpoints.h"
#include "api/ModuleSettingMember.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QJsonObject>

using Http::ResponseData;
using Settings = ArchivingAndStorageSettings;
using namespace MaintenanceTaskEndpoints;

namespace {

const QString enabledMember = QStringLiteral("enabled");
const QString thresholdMember = QStringLiteral("threshold");
const QString removeNotUploadedMember = QStringLiteral("removeNotUploaded");

}  // namespace

ResponseData RemovingByStorageTaskRequestProcessor::getSettings(const Http::Request&, const Parameters&)
{
    const Settings& settings = *Settings::instance();
    return ResponseData::jsonObject({{enabledMember, settings.autoremoveByStorageEnabled()},
                                     {removeNotUploadedMember, settings.removeNotUploadedEnabled()},
                                     {thresholdMember, settings.autoremoveThreshold()}});
}

ResponseData RemovingByStorageTaskRequestProcessor::updateSettings(const Http::Request& request, const Parameters&)
{
    ResponseData refusal;
    const std::optional<QJsonObject> object = body(request, {enabledMember, thresholdMember, removeNotUploadedMember},
                                                   MissingKeyAnswer::EmptyBody, refusal);
    if (!object)
        return refusal;
    const QJsonValue enabled = object->value(enabledMember);
    const QJsonValue removeNotUploaded = object->value(removeNotUploadedMember);
    if (!enabled.isBool() || !removeNotUploaded.isBool())
        return ResponseData::internalServerError();
    const std::optional<QVariant> threshold = ModuleSettingMember::acceptInteger(0)(object->value(thresholdMember));
    if (!threshold
        || !writeSettings({{Settings::autoremoveByStorageEnabledKey, enabled.toBool()},
                           {Settings::removeNotUploadedEnabledKey, removeNotUploaded.toBool()},
                           {Settings::autoremoveThresholdKey, *threshold}}))
        return ResponseData::internalServerError();
    return ResponseData::jsonObject(*object);
}
