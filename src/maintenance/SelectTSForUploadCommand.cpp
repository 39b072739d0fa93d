/*
 * Puts the transfer syntax an upload should use into the task context, taken from the regional
 * archive settings.
 */
#include "maintenance/SelectTSForUploadCommand.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/TransferSyntaxNames.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "settings/RegionalArchiveSettings.h"

CommandResult SelectTSForUploadCommand::execute(QVariant& context)
{
    const QString preferred = RegionalArchiveSettings::instance()->preferredTs();
    // No preference is no error: the context passes on unchanged, with whatever transferSyntax it
    // already holds.
    if (preferred.isEmpty())
        return CommandResult::proceed();
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    const QString target = TransferSyntaxNames::supportedUid(preferred);
    // A configured value that maps to no supported UID fails the object here, before the later
    // steps convert or send it.
    if (target.isEmpty()) {
        logWarn(LogModuleTag::ServerCore)
            << "SelectTSForUploadCommand: Invalid preferred transfer syntax for regional PACS."
            << " Value:" << preferred << " SOPInstanceUID:" << (data.object ? data.object->sopInstanceUid : QString());
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    data.transferSyntax = target;
    // The new value sits only in the local data until it is packed back into the context.
    context = MaintenanceTaskContextData::toVariant(data);
    return CommandResult::proceed();
}
