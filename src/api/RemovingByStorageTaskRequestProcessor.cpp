#include "api/RemovingByStorageTaskRequestProcessor.h"

#include "api/MaintenanceTaskEndpoints.h"
#include "api/MediaType.h"
#include "api/ModuleSettingMember.h"
#include "api/SettingsNotSaved.h"
#include "settings/ArchivingAndStorageSettings.h"

#include <QJsonObject>

#include <utility>

using Http::ResponseData;
using Settings = ArchivingAndStorageSettings;
using namespace MaintenanceTaskEndpoints;

namespace {

const QString removingByStorageTaskEnabledMember = QStringLiteral("enabled");
const QString removingByStorageTaskThresholdMember = QStringLiteral("threshold");
const QString removeNotUploadedMember = QStringLiteral("removeNotUploaded");

}  // namespace

ResponseData RemovingByStorageTaskRequestProcessor::getSettings(const Http::Request&, const Parameters&)
{
    const Settings& settings = *Settings::instance();
    return ResponseData::jsonObject({{removingByStorageTaskEnabledMember, settings.autoremoveByStorageEnabled()},
                                     {removeNotUploadedMember, settings.removeNotUploadedEnabled()},
                                     {removingByStorageTaskThresholdMember, settings.autoremoveThreshold()}});
}

ResponseData RemovingByStorageTaskRequestProcessor::updateSettings(ServerState& state, const Http::Request& request,
                                                                   const Parameters&)
{
    QJsonObject object;
    if (std::optional<ResponseData> refusal = readJsonBody(
            request,
            {removingByStorageTaskEnabledMember, removingByStorageTaskThresholdMember, removeNotUploadedMember},
            object))
        return std::move(*refusal);
    const QJsonValue enabled = object.value(removingByStorageTaskEnabledMember);
    const QJsonValue removeNotUploaded = object.value(removeNotUploadedMember);
    if (!enabled.isBool())
        return invalidJsonMember(removingByStorageTaskEnabledMember);
    if (!removeNotUploaded.isBool())
        return invalidJsonMember(removeNotUploadedMember);
    const std::optional<QVariant> threshold
        = ModuleSettingMember::acceptInteger(0)(object.value(removingByStorageTaskThresholdMember));
    if (!threshold)
        return invalidJsonMember(removingByStorageTaskThresholdMember);
    if (!writeSettings(state,
                       {{Settings::autoremoveByStorageEnabledKey, enabled.toBool()},
                        {Settings::removeNotUploadedEnabledKey, removeNotUploaded.toBool()},
                        {Settings::autoremoveThresholdKey, *threshold}}))
        return SettingsNotSaved::answer();
    return ResponseData::jsonObject(object);
}
