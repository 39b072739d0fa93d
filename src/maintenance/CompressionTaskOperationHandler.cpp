/*
 * Assembles the compression steps in the order they depend on each other: the conversion needs a
 * loaded file and a chosen target, and the commit needs the path of the temporary file.
 */
#include "maintenance/CompressionTaskOperationHandler.h"

#include "maintenance/ChangeTransferSyntaxCommand.h"
#include "maintenance/CommitCompressedFileCommand.h"
#include "maintenance/LoadDicomObjectCommand.h"
#include "maintenance/SelectTSForCompressionCommand.h"
#include "maintenance/WriteToTempFileCommand.h"

CompressionTaskOperationHandler::CompressionTaskOperationHandler()
{
    addCommand(std::make_unique<LoadDicomObjectCommand>());
    addCommand(std::make_unique<SelectTSForCompressionCommand>());
    addCommand(std::make_unique<ChangeTransferSyntaxCommand>());
    addCommand(std::make_unique<WriteToTempFileCommand>());
    addCommand(std::make_unique<CommitCompressedFileCommand>());
}
