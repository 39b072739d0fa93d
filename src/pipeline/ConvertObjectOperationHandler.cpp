/*
 * Adds loading before conversion, because the conversion step fails an item whose file is not
 * loaded.
 */
#include "pipeline/ConvertObjectOperationHandler.h"

#include "pipeline/ChangeObjectRepresentationCommand.h"
#include "pipeline/LoadObjectCommand.h"

ConvertObjectOperationHandler::ConvertObjectOperationHandler()
{
    addCommand(std::make_unique<LoadObjectCommand>());
    addCommand(std::make_unique<ChangeObjectRepresentationCommand>());
}
