/*
 * Runs the transcoding on the loaded file of the context and turns its outcome into the step's
 * result.
 */
#include "pipeline/ChangeObjectRepresentationCommand.h"

#include "dicom/codec/ObjectTranscoding.h"
#include "pipeline/ConvertFileContextData.h"

CommandResult ChangeObjectRepresentationCommand::execute(QVariant& context)
{
    const ConvertFileContextData data = ConvertFileContextData::fromVariant(context);
    // Without a loaded file there is nothing to convert, so the step fails before it touches the
    // outcome record.
    if (!data.fileFormat)
        return CommandResult::fail();
    const QString name = data.object ? data.object->sopInstanceUid : QString();
    const ObjectTranscoding::Change change = ObjectTranscoding::changeRepresentation(
        *data.fileFormat, data.targetTransferSyntax, name, data.pixelLease.get());
    // The outcome is stored before the result is chosen, so the asker sees it for a failed
    // conversion too.
    if (data.change)
        *data.change = change;
    return ObjectTranscoding::isFailure(change) ? CommandResult::fail() : CommandResult::finish();
}
