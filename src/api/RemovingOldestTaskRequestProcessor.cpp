#include "api/RemovingOldestTaskRequestProcessor.h"

#include "api/MaintenanceTaskEndpoints.h"
#include "api/MediaType.h"
#include "api/ModuleSettingMember.h"
#include "api/SettingsNotSaved.h"
#include "db/SeriesDAO.h"
#include "maintenance/MaintenanceSelections.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"

#include <QJsonObject>
#include <QVector>

#include <utility>

using Http::ResponseData;
using namespace MaintenanceTaskEndpoints;

namespace {

const QString removingOldestTaskStoreDaysMember = QStringLiteral("storeDays");

}  // namespace

ResponseData RemovingOldestTaskRequestProcessor::getSettings(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject(
        {{removingOldestTaskStoreDaysMember, ArchivingAndStorageSettings::instance()->autoremoveStoreDays()}});
}

ResponseData RemovingOldestTaskRequestProcessor::updateSettings(ServerState& state, const Http::Request& request,
                                                                const Parameters&)
{
    QJsonObject object;
    if (std::optional<ResponseData> refusal = readJsonBody(request, {removingOldestTaskStoreDaysMember}, object))
        return std::move(*refusal);
    const std::optional<QVariant> storeDays
        = ModuleSettingMember::acceptInteger(0)(object.value(removingOldestTaskStoreDaysMember));
    if (!storeDays)
        return invalidJsonMember(removingOldestTaskStoreDaysMember);
    if (!writeSettings(state, {{ArchivingAndStorageSettings::autoremoveStoreDaysKey, *storeDays}}))
        return SettingsNotSaved::answer();
    return ResponseData::jsonObject(object);
}

ResponseData RemovingOldestTaskRequestProcessor::getSummary(const ServerState& state, const Http::Request&,
                                                            const Parameters&)
{
    const bool scheduled = (state.taskTypeFlags() & ServerState::Autoremove) != 0;
    if (!scheduled)
        return ResponseData::jsonObject({{QStringLiteral("scheduledSeriesCount"), 0}});
    const DbResult<QVector<int>> ids = runSeriesStatement([](SqlConnection& connection) {
        return SeriesDAO::searchForRemove(connection, MaintenanceSelections::currentSettings());
    });
    if (!ids)
        return ResponseData::internalServerError();
    return ResponseData::jsonObject({{QStringLiteral("scheduledSeriesCount"), ids->size()}});
}
