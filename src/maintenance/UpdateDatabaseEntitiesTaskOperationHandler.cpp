/*
 * Builds the command chain that refreshes one object row; the order of the calls matters, since
 * the database write needs the record the earlier commands prepared.
 */
#include "maintenance/UpdateDatabaseEntitiesTaskOperationHandler.h"

#include "maintenance/FillObjectsFieldsCommand.h"
#include "maintenance/LoadDicomObjectCommand.h"
#include "maintenance/UpdateDeprecatedObjectInDBCommand.h"

UpdateDatabaseEntitiesTaskOperationHandler::UpdateDatabaseEntitiesTaskOperationHandler()
{
    addCommand(std::make_unique<LoadDicomObjectCommand>());
    addCommand(std::make_unique<FillObjectsFieldsCommand>());
    addCommand(std::make_unique<UpdateDeprecatedObjectInDBCommand>());
}
