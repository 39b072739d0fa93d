#include "api/MaintenanceTaskEndpoints.h"

#include "api/MediaType.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsWriteTransaction.h"

#include <utility>

namespace MaintenanceTaskEndpoints {

namespace {

constexpr int waitingStatus = 0;
constexpr int failedStatus = 2;

}  // namespace

std::optional<QJsonObject> body(const Http::Request& request, const QStringList& requiredKeys,
                                Http::ResponseData& answer)
{
    QJsonObject object;
    std::optional<Http::ResponseData> refusal = readJsonBody(request, requiredKeys, object);
    if (!refusal)
        return object;
    answer = std::move(*refusal);
    return std::nullopt;
}

bool writeSettings(ServerState& state, const QHash<QString, QVariant>& values)
{
    SettingsWriteTransaction transaction;
    if (!transaction.write(*ArchivingAndStorageSettings::instance(), values) || !transaction.commit())
        return false;
    emit state.updateServerState();
    return true;
}

QJsonObject summaryJson(const QMap<int, int>& countsByStatus)
{
    return {{QStringLiteral("failedErrorsCount"), countsByStatus.value(failedStatus)},
            {QStringLiteral("scheduledSeriesCount"), countsByStatus.value(waitingStatus)}};
}

}
