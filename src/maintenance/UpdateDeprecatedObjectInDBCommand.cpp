/*
 * Writes the record held by the task context to the database, and turns a missing record or a
 * failed update into a failed object.
 */
#include "maintenance/UpdateDeprecatedObjectInDBCommand.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "maintenance/MaintenanceTaskContextData.h"

CommandResult UpdateDeprecatedObjectInDBCommand::execute(QVariant& context)
{
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    if (!data.object) {
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    SqlConnection connection;
    if (const DbStatus updated = DicomObjectsDAO::update(connection, *data.object); !updated) {
        logWarn(LogModuleTag::ServerCore) << "UpdateDeprecatedObjectInDBCommand: " << updated.error().text();
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    // The step changes nothing in the data, so on success the context is not packed again.
    return CommandResult::proceed();
}
