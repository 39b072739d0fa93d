#include "maintenance/UpdateDeprecatedObjectInDBCommand.h"

#include "db/DicomObjectsDAO.h"
#include "maintenance/MaintenanceTaskContextData.h"

CommandResult UpdateDeprecatedObjectInDBCommand::execute(QVariant& context)
{
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    // The data-access layer logs why a write failed.
    if (!data.object || !DicomObjectsDAO::update(data.object.data(), {})) {
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    return CommandResult::proceed();
}
