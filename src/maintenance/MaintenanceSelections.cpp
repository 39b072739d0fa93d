#include "maintenance/MaintenanceSelections.h"

#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"

namespace MaintenanceSelections {
namespace {

bool taskTypeScheduled(ServerState::TaskTypeFlags flag)
{
    return (ServerState::instance()->taskTypeFlags() & flag) != 0;
}

// The series data-access object still takes its connection shared; this one stays the caller's.
QSharedPointer<SqlConnection> maintenanceBorrowedConnection(SqlConnection& connection)
{
    return QSharedPointer<SqlConnection>(&connection, [](SqlConnection*) {});
}

using SummaryReader = bool (*)(QMap<int, int>&, QSharedPointer<SqlConnection>);

DbResult<QMap<int, int>> scheduledSummary(ServerState::TaskTypeFlags flag, SummaryReader read,
                                          SqlConnection& connection, const QString& attempted)
{
    if (!taskTypeScheduled(flag))
        return QMap<int, int>{{0, 0}, {2, 0}};
    QMap<int, int> summary;
    if (!read(summary, maintenanceBorrowedConnection(connection)))
        return DbError(QSqlError(QString(), QStringLiteral("the statement failed"), QSqlError::StatementError),
                       attempted);
    return summary;
}

}  // namespace

SeriesSelectionSettings currentSettings()
{
    const ArchivingAndStorageSettings* archiving = ArchivingAndStorageSettings::instance();
    SeriesSelectionSettings settings;
    settings.regionalArchiveEnabled = RegionalArchiveSettings::instance()->enabled();
    settings.removeNotUploaded = archiving->removeNotUploadedEnabled();
    settings.storeDays = archiving->autoremoveStoreDays();
    settings.compressAfter = archiving->compressAfter();
    settings.uploadLimit = archiving->regionalArchiveTaskCount();
    settings.removeLimit = archiving->autoremoveTaskCount();
    settings.removeByStorageLimit = archiving->autoremoveByStorageTaskCount();
    settings.compressionLimit = archiving->compressionTaskCount();
    return settings;
}

DbResult<QMap<int, int>> uploadedSummary(SqlConnection& connection)
{
    return scheduledSummary(ServerState::Upload, &SeriesDAO::uploadedSummary, connection,
                            QStringLiteral("counting the series per upload code"));
}

DbResult<QMap<int, int>> compressedSummary(SqlConnection& connection)
{
    return scheduledSummary(ServerState::Compression, &SeriesDAO::compressedSummary, connection,
                            QStringLiteral("counting the series per compression code"));
}

}
