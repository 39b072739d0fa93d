#pragma once

#include "db/DbResult.h"
#include "db/SeriesSelectionSettings.h"

#include <QMap>

class ServerState;
class SqlConnection;

// The maintenance views of the series statuses as the settings and the scheduled task types make
// them: what the selections are limited by, and the summaries the administration interface shows.
namespace MaintenanceSelections {

// The current values of the settings the selections depend on.
SeriesSelectionSettings currentSettings();

// The number of series per upload (compression) code, on the caller's connection. While the task
// type is not scheduled by the server state's account, 0 series under codes 0 and 2 without a
// statement.
DbResult<QMap<int, int>> uploadedSummary(SqlConnection& connection, const ServerState& state);
DbResult<QMap<int, int>> compressedSummary(SqlConnection& connection, const ServerState& state);

}
