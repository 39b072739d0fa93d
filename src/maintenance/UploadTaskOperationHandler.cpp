/*
 * Builds the command chain that uploads one object; the order matters, since the syntax must be
 * chosen before the conversion and the conversion done before the send.
 */
#include "maintenance/UploadTaskOperationHandler.h"

#include "maintenance/ChangeTransferSyntaxCommand.h"
#include "maintenance/LoadDicomObjectCommand.h"
#include "maintenance/SelectTSForUploadCommand.h"
#include "maintenance/UploadDicomObjectCommand.h"

UploadTaskOperationHandler::UploadTaskOperationHandler(DicomAssociationPool& associations)
{
    addCommand(std::make_unique<LoadDicomObjectCommand>());
    addCommand(std::make_unique<SelectTSForUploadCommand>());
    addCommand(std::make_unique<ChangeTransferSyntaxCommand>());
    // The command keeps a reference to the pool, so the pool must outlive this handler.
    addCommand(std::make_unique<UploadDicomObjectCommand>(associations));
}
