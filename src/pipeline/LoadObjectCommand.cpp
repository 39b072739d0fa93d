/*
 * Loads the file of the context's object and puts path and loaded file back into the context for
 * later steps; a failure leaves the context as it was.
 */
#include "pipeline/LoadObjectCommand.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "pipeline/ConvertFileContextData.h"

CommandResult LoadObjectCommand::execute(QVariant& context)
{
    ConvertFileContextData data = ConvertFileContextData::fromVariant(context);
    if (!data.object)
        return CommandResult::fail();
    data.filePath = data.object->filePath();
    bool noRoom = false;
    // An empty path skips the load and ends in the same failure as a load that gave nothing.
    data.fileFormat = data.filePath.isEmpty()
        ? nullptr
        : ObjectTranscoding::loadGranted(data.filePath, data.object->sopInstanceUid, &noRoom);
    // Set through the pointer, so it outlives this local copy, which a failure drops.
    if (noRoom && data.change)
        *data.change = ObjectTranscoding::Change::NoRoom;
    if (!data.fileFormat) {
        logWarn(LogModuleTag::ServerCore)
            << "LoadObjectCommand: error loading file: " << data.filePath << ", objectid = " << data.object->id;
        return CommandResult::fail();
    }
    context = ConvertFileContextData::toVariant(data);
    return CommandResult::proceed();
}
