/*
 * Hands the object and its dataset to the regional archive upload and turns the resulting status
 * into the command's outcome.
 */
#include "maintenance/UploadDicomObjectCommand.h"

#include "db/SeriesDAO.h"
#include "exchange/RegionalArchiveUpload.h"
#include "maintenance/MaintenanceTaskContextData.h"

UploadDicomObjectCommand::UploadDicomObjectCommand(DicomAssociationPool& associations) : m_associations(associations)
{
}

CommandResult UploadDicomObjectCommand::execute(QVariant& context)
{
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    // The send dereferences both pointers, so both must be set by earlier steps.
    if (!data.object || !data.file) {
        MaintenanceTaskContextData::failed(data, context);
        return CommandResult::fail();
    }
    data.status = static_cast<quint8>(RegionalArchiveUpload::send(m_associations, *data.object, *data.file));
    // Packed back before the outcome is decided, so the status of a failed send reaches the
    // context too.
    context = MaintenanceTaskContextData::toVariant(data);
    return data.status == SeriesUploadStatus::Uploaded ? CommandResult::proceed() : CommandResult::fail();
}
