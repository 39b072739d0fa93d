/*
 * Converts the dataset held by the task context and settles which syntax the context and the
 * record name afterwards. The context is unpacked into a local copy, so a field changed in that
 * copy reaches later commands only once toVariant() has written it back. An error passes through
 * MaintenanceTaskContextData::failed() before the command returns fail().
 */
#include "maintenance/ChangeTransferSyntaxCommand.h"

#include "core/logging/LogStream.h"
#include "dicom/io/FileFormatFacts.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "maintenance/MaintenanceTaskContextData.h"

CommandResult ChangeTransferSyntaxCommand::execute(QVariant& context)
{
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    if (!data.object || !data.file) {
        logWarn(LogModuleTag::ServerCore) << "ChangeTransferSyntaxCommand: Dicom object is null";
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    const QString uid = data.object->sopInstanceUid;
    if (data.transferSyntax.isEmpty()) {
        logWarn(LogModuleTag::ServerCore) << "ChangeTransferSyntaxCommand: Unknown target transfer syntax."
                                          << " SOPInstanceUID:" << uid;
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    const QString current = FileFormatFacts::transferSyntaxUid(*data.file);
    // A target equal to the current syntax ends here with the context as it came, so nothing is
    // encoded a second time.
    if (data.transferSyntax == current)
        return CommandResult::proceed();
    const ObjectTranscoding::Change change
        = ObjectTranscoding::changeRepresentation(*data.file, data.transferSyntax, uid);
    if (ObjectTranscoding::isFailure(change)) {
        logWarn(LogModuleTag::DicomCore)
            << "ChangeTransferSyntaxCommand: "
            << "Cannot apply the selected compression rule to this DICOM image. "
            << "The image was not modified. "
            << "Action: use another compression rule or exclude this image type from the rule."
            << " SOPInstanceUID:" << uid << " CurrentTransferSyntax:" << current
            << " TargetTransferSyntax:" << data.transferSyntax;
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    // Video is never re-encoded: it goes on as it is stored.
    if (change == ObjectTranscoding::Change::Kept) {
        // The target goes back to the syntax the file really has; otherwise later commands would
        // read a conversion that did not take place. The record needs no change.
        data.transferSyntax = current;
        context = MaintenanceTaskContextData::toVariant(data);
        return CommandResult::proceed();
    }
    // Reached only when the change neither failed nor was skipped, so the record does not name a
    // syntax the dataset was not converted to.
    data.object->transferSyntaxUid = data.transferSyntax;
    context = MaintenanceTaskContextData::toVariant(data);
    logTrace(LogModuleTag::ServerCore) << "ChangeTransferSyntaxCommand: Dataset representation for Image with UID "
                                       << uid << " has been changed";
    return CommandResult::proceed();
}
