#pragma once

#include "db/SeriesSelectionSettings.h"

#include <QMap>
#include <QSharedPointer>

class SqlConnection;

// The maintenance views of the series statuses as the settings and the scheduled task types make
// them: what the selections are limited by, and the summaries the administration interface shows.
namespace MaintenanceSelections {

// The current values of the settings the selections depend on.
SeriesSelectionSettings currentSettings();

// The number of series per upload (compression) code, stored into `summary`. While the task type is
// not scheduled, 0 series under codes 0 and 2 without a statement. False when the statement failed
// (the map is then as it was).
bool uploadedSummary(QMap<int, int>& summary, QSharedPointer<SqlConnection> connection);
bool compressedSummary(QMap<int, int>& summary, QSharedPointer<SqlConnection> connection);

}
