/*
 * Writes maintenance task settings and builds the JSON of their series counts.
 */
#include "api/MaintenanceTaskEndpoints.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsWriteTransaction.h"

namespace MaintenanceTaskEndpoints {

namespace {

constexpr int waitingStatus = 0;
constexpr int failedStatus = 2;

}  // namespace

bool writeSettings(ServerState& state, const QHash<QString, QVariant>& values)
{
    SettingsWriteTransaction transaction;
    // A failed write skips the commit, and either failure returns before the signal, so nobody is
    // told to reload values that weren't kept.
    if (!transaction.write(*ArchivingAndStorageSettings::instance(), values) || !transaction.commit())
        return false;
    emit state.updateServerState();
    return true;
}

QJsonObject summaryJson(const QMap<int, int>& countsByStatus)
{
    // A status without an entry in the map counts as 0.
    return {{QStringLiteral("failedErrorsCount"), countsByStatus.value(failedStatus)},
            {QStringLiteral("scheduledSeriesCount"), countsByStatus.value(waitingStatus)}};
}

}
