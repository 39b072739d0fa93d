/*
 * Reads and changes the settings of the archiving task, and reports and resets its progress in the
 * database. The settings are read from the ArchivingAndStorageSettings singleton and written
 * through writeSettings. The summary and the two resets run one series statement each and answer
 * 500 when it fails. Nothing is kept here between requests.
 */
#include "api/ArchivingTaskRequestProcessor.h"

#include "api/MaintenanceTaskEndpoints.h"
#include "api/MediaType.h"
#include "api/ModuleSettingMember.h"
#include "api/SettingsNotSaved.h"
#include "core/logging/LogStream.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "maintenance/MaintenanceSelections.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"

#include <QMap>

#include <utility>

using Http::ResponseData;
using Settings = ArchivingAndStorageSettings;
using namespace MaintenanceTaskEndpoints;

namespace {

const QString levelMember = QStringLiteral("compressionLevel");
const QString archivingTaskStoreDaysMember = QStringLiteral("uncompressedStoreDays");
constexpr int highestLevel = 9;

}  // namespace

QJsonObject ArchivingTaskRequestProcessor::settingsToJson()
{
    const Settings& settings = *Settings::instance();
    return {{levelMember, settings.compressionLevel()}, {archivingTaskStoreDaysMember, settings.compressAfter()}};
}

ResponseData ArchivingTaskRequestProcessor::getSettings(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject(settingsToJson());
}

ResponseData ArchivingTaskRequestProcessor::updateSettings(ServerState& state, const Http::Request& request,
                                                           const Parameters&)
{
    QJsonObject object;
    if (std::optional<ResponseData> refusal
        = readJsonBody(request, {levelMember, archivingTaskStoreDaysMember}, object))
        return std::move(*refusal);
    // Both values are checked before either is written, so a bad one leaves the settings as they
    // were. The level may be 0 to 9: 9 passes and 10 is refused. The days must not be negative and
    // are given no upper limit here. If both are bad, the level is the one reported.
    const std::optional<QVariant> level
        = ModuleSettingMember::acceptInteger(0, highestLevel)(object.value(levelMember));
    const std::optional<QVariant> storeDays
        = ModuleSettingMember::acceptInteger(0)(object.value(archivingTaskStoreDaysMember));
    if (!level)
        return invalidJsonMember(levelMember);
    if (!storeDays)
        return invalidJsonMember(archivingTaskStoreDaysMember);
    if (!writeSettings(state, {{Settings::compressionLevelKey, *level}, {Settings::compressAfterKey, *storeDays}}))
        return SettingsNotSaved::answer();
    // Built from the settings again and not from the request, so the client sees what is now in
    // force.
    return ResponseData::jsonObject(settingsToJson());
}

ResponseData ArchivingTaskRequestProcessor::getSummary(const ServerState& state, const Http::Request&,
                                                       const Parameters&)
{
    const DbResult<QMap<int, int>> counts = runSeriesStatement(
        [&state](SqlConnection& connection) { return MaintenanceSelections::compressedSummary(connection, state); });
    if (!counts)
        return ResponseData::internalServerError();
    return ResponseData::jsonObject(summaryJson(*counts));
}

ResponseData ArchivingTaskRequestProcessor::restart(ServerState& state, const Http::Request&, const Parameters&)
{
    if (!runSeriesStatement(&SeriesDAO::resetCompressedFlag))
        return ResponseData::internalServerError();
    // Emitted only after the statement has succeeded, so that whoever reacts to the signal finds
    // the flags already reset. A failed reset sends no signal.
    emit state.updateServerState();
    return ResponseData::noContent();
}

ResponseData ArchivingTaskRequestProcessor::resetFailedStatus(const Http::Request&, const Parameters&)
{
    if (!runSeriesStatement(&SeriesDAO::resetFailedCompressionStatus))
        return ResponseData::internalServerError();
    return ResponseData::ok();
}
