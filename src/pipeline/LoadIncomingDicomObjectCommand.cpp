#include "pipeline/LoadIncomingDicomObjectCommand.h"

#include "core/logging/LogStream.h"
#include "db/StoreIndexDAO.h"
#include "dicom/IncomingObjectAttributes.h"
#include "dicom/RecordsFromAttributeMap.h"
#include "core/SharedFile.h"
#include "pipeline/StorageFiles.h"
#include "pipeline/StoreDicomFileContextData.h"

namespace {

int parentStudyId(const Series& series)
{
    return series.study ? series.study->id : -1;
}

// A stored object belongs to the file's series, a stored series to the file's study; otherwise
// the file would be indexed under rows that name other UIDs.
bool agreesWithIndex(const IndexedObjectRows& rows)
{
    if (rows.object && (!rows.series || rows.object->series->id != rows.series->id))
        return false;
    return !rows.series || (rows.study && parentStudyId(*rows.series) == rows.study->id);
}

// The records of the item: indexed rows with their ids, new records from the file for the rest. A
// stored object takes the file's attributes, so that a replaced file's row is rewritten with them.
QSharedPointer<DicomObject> buildRecords(const IncomingObjectAttributes& attributes, IndexedObjectRows& rows)
{
    std::unique_ptr<Study> study = rows.study ? std::move(rows.study) : studyFromKeyMap(attributes.study);
    std::unique_ptr<Series> series =
        rows.series ? std::move(rows.series) : seriesFromKeyMap(attributes.series, nullptr);
    series->study = std::move(study);
    QSharedPointer<DicomObject> object(dicomObjectFromMap(attributes.object, std::move(series)).release());
    if (rows.object) {
        object->id = rows.object->id;
        object->storageDevice = std::move(rows.object->storageDevice);
    }
    return object;
}

}  // namespace

CommandResult LoadIncomingDicomObjectCommand::execute(QVariant& context)
{
    if (!StoreDicomFileContextData::isIn(context))
        return CommandResult::fail();
    StoreDicomFileContextData data = StoreDicomFileContextData::fromVariant(context);
    QSharedPointer<QIODevice> device = makeSharedFile(data.filePath);
    if (!device->open(QIODevice::ReadWrite)) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: Can not open the file " << data.filePath
                                         << ": " << device->errorString();
        return CommandResult::fail();
    }
    data.fileSize = device->size();
    const IncomingObjectAttributes attributes = IncomingObjectAttributes::read(device);
    device.reset();
    if (attributes.status == IncomingObjectAttributes::Status::Unreadable) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: " << "Can not load the file "
                                         << data.filePath << ": " << attributes.errorText;
        return CommandResult::fail();
    }
    if (attributes.status == IncomingObjectAttributes::Status::NoDataset) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: "
                                         << "Dataset is not loaded. Dicom file may be corrupted";
        return CommandResult::fail();
    }
    using namespace AttributeKey;
    const QString sopInstanceUid = attributes.object.value(SopInstanceUid).toString();
    // Held from before the look-up, so a second copy of the object sees what this one leaves.
    data.objectLock = SopInstanceLock::acquire(sopInstanceUid);
    context = StoreDicomFileContextData::toVariant(data);
    IndexedObjectRows rows;
    if (!StoreIndexDAO::selectRows(attributes.study.value(StudyInstanceUid).toString(),
                                   attributes.series.value(SeriesInstanceUid).toString(), sopInstanceUid, rows)) {
        logWarn(LogModuleTag::StoreService) << " LoadIncomingDicomObjectCommand: the index can not be read";
        return CommandResult::fail();
    }
    if (!agreesWithIndex(rows)) {
        logWarn(LogModuleTag::StoreService)
            << " LoadIncomingDicomObjectCommand: study, series and object are inconsistent."
            << " The image " << (rows.object ? rows.object->sopInstanceUid : QString()) << " is skipped";
        return CommandResult::fail();
    }
    data.object = buildRecords(attributes, rows);
    context = StoreDicomFileContextData::toVariant(data);
    return CommandResult::proceed();
}

void LoadIncomingDicomObjectCommand::undo(QVariant& context)
{
    if (!StoreDicomFileContextData::isIn(context))
        return;
    StorageFiles::removeOrRecord(StoreDicomFileContextData::fromVariant(context).filePath);
}
