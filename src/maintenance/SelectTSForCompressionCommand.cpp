/*
 * Compares the syntax of the loaded file with the one selected for the configured compression
 * level, and lets the pipeline go on only when they differ.
 */
#include "maintenance/SelectTSForCompressionCommand.h"

#include "maintenance/CompressionTransferSyntax.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "settings/ArchivingAndStorageSettings.h"

CommandResult SelectTSForCompressionCommand::execute(QVariant& context)
{
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    const int level = ArchivingAndStorageSettings::instance()->compressionLevel();
    const QString target = CompressionTransferSyntax::select(data.transferSyntax, level);
    if (target == data.transferSyntax)
        return CommandResult::finish();
    // Up to here the field held the file's own syntax; from now on it names the target.
    data.transferSyntax = target;
    context = MaintenanceTaskContextData::toVariant(data);
    return CommandResult::proceed();
}
