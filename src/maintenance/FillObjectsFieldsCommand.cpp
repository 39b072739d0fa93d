/*
 * Rebuilds an object's database record from its file and puts it into the task context in place of
 * the old one. The exchange happens only after both SOP Instance UIDs agree, so on a mismatch
 * failed() still receives the record that came in.
 */
#include "maintenance/FillObjectsFieldsCommand.h"

#include "core/logging/LogStream.h"
#include "dicom/io/FileFormatFacts.h"
#include "dicom/records/RecordsFromAttributeMap.h"
#include "maintenance/MaintenanceTaskContextData.h"

CommandResult FillObjectsFieldsCommand::execute(QVariant& context)
{
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    if (!data.object || !data.file) {
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    AttributeMap attributes = FileFormatFacts::objectAttributes(*data.file);
    // A stored dataset rarely names its own transfer syntax; the loaded one is what the file holds.
    if (!attributes.contains(AttributeKey::TransferSyntaxUid) && !data.transferSyntax.isEmpty())
        attributes.insert(AttributeKey::TransferSyntaxUid, data.transferSyntax);
    const QSharedPointer<DicomObject> refreshed(dicomObjectFromMap(attributes, nullptr).release());
    // Without this test the row id would be given to the data of a different object.
    if (refreshed->sopInstanceUid != data.object->sopInstanceUid) {
        logError(LogModuleTag::ServerCore) << "FillObjectsFieldsCommand: SOPInstanceUID of object "
                                           << data.object->filePath() << " does not match DB value";
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    // The id belongs to the database row and is not among the file's attributes, so it is carried
    // over by hand.
    refreshed->id = data.object->id;
    data.object = refreshed;
    // The new record sits only in the local copy until this assignment.
    context = MaintenanceTaskContextData::toVariant(data);
    return CommandResult::proceed();
}
