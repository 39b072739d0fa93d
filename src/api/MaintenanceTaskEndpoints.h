#pragma once

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

class ServerState;

// What the endpoints of the maintenance task settings share: writing their settings and answering
// the per-status series counts.
namespace MaintenanceTaskEndpoints {

// Writes the maintenance settings in one transaction and, after the commit, announces `state` once
// more so that the schedule and the store pipeline reload. False when nothing was kept.
bool writeSettings(ServerState& state, const QHash<QString, QVariant>& values);

// {"failedErrorsCount", "scheduledSeriesCount"} from the series counts under codes 2 and 0.
QJsonObject summaryJson(const QMap<int, int>& countsByStatus);

// Runs a series statement of an endpoint on a connection of its own and hands its result back; a
// failure is logged here, the endpoint answers 500.
template <typename Statement>
auto runSeriesStatement(Statement&& statement)
{
    SqlConnection connection;
    auto result = statement(connection);
    if (result.isFailure())
        logWarn(LogModuleTag::Http) << "Maintenance task endpoint: " << result.error().text();
    return result;
}

}
