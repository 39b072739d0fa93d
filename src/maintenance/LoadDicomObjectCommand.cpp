/*
 * Takes the record out of the context, checks that its file opens, loads it and puts the loaded
 * file back with its transfer syntax for the commands that follow. Each failure logs its reason
 * and stores the failed status in the context before returning, so the caller can read the status
 * from there.
 */
#include "maintenance/LoadDicomObjectCommand.h"

#include "core/logging/LogStream.h"
#include "dicom/io/FileFormatFacts.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "maintenance/MaintenanceTaskContextData.h"

#include <QFile>

CommandResult LoadDicomObjectCommand::execute(QVariant& context)
{
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    // A variant of another type unpacks to defaults, so its null record ends here too.
    if (!data.object) {
        logWarn(LogModuleTag::DicomCore) << "LoadDicomObjectCommand: Dicom object is null";
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    const QString path = data.object->filePath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        logWarn(LogModuleTag::DicomCore) << " LoadDicomObjectCommand: Can't open file " << path
                                         << " Error: " << file.errorString();
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    // Opened only to test access and get the error text; the loader is given the path, not this
    // handle.
    file.close();
    data.file = ObjectTranscoding::load(path);
    if (!data.file) {
        // The loader logged the toolkit's reason.
        logWarn(LogModuleTag::DicomCore) << " LoadDicomObjectCommand: Can't read file " << path;
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    if (FileFormatFacts::isEmpty(*data.file)) {
        logWarn(LogModuleTag::DicomCore) << " LoadDicomObjectCommand: Can't get dataset from file " << path;
        // Reset before the context is written, so a failed context carries no empty file.
        data.file.reset();
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    data.transferSyntax = FileFormatFacts::transferSyntaxUid(*data.file);
    context = MaintenanceTaskContextData::toVariant(data);
    return CommandResult::proceed();
}
