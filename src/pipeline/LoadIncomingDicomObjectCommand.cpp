#include "pipeline/LoadIncomingDicomObjectCommand.h"

#include "core/SharedFile.h"
#include "core/logging/LogStream.h"
#include "db/StoreIndexDAO.h"
#include "dicom/DicomUid.h"
#include "dicom/IncomingObjectAttributes.h"
#include "dicom/RecordsFromAttributeMap.h"
#include "pipeline/StorageFiles.h"
#include "pipeline/StoreDicomFileContextData.h"

#include <optional>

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

// Why the file's UIDs can't go into the index or a storage path: the first one that is not a
// valid UID, named with its value; empty when all are valid. The SOP Class and Transfer Syntax
// UIDs may be absent.
QString invalidUidReason(const IncomingObjectAttributes& attributes)
{
    using namespace AttributeKey;
    struct Uid {
        const char* name;
        QString value;
        bool required;
    };
    const Uid uids[] = {
        {"Study Instance UID", attributes.study.value(StudyInstanceUid).toString(), true},
        {"Series Instance UID", attributes.series.value(SeriesInstanceUid).toString(), true},
        {"SOP Instance UID", attributes.object.value(SopInstanceUid).toString(), true},
        {"SOP Class UID", attributes.object.value(SopClassUid).toString(), false},
        {"Transfer Syntax UID", attributes.object.value(TransferSyntaxUid).toString(), false},
    };
    for (const Uid& uid : uids) {
        if ((uid.required || !uid.value.isEmpty()) && !DicomUid::isValid(uid.value))
            return QStringLiteral("the %1 \"%2\" is not a valid UID").arg(QLatin1String(uid.name), uid.value);
    }
    return QString();
}

// A value the sender announced is matched exactly; nothing announced matches anything.
bool matchesAnnouncement(const QString& announced, const QString& value)
{
    return announced.isEmpty() || announced == value;
}

// What is wrong with the file's content whatever the archive holds: a file that is no readable
// data set, a data set without its SOP class or instance, or one that names others than its sender
// announced. None when the item may go on.
std::optional<FailureReason> contentFault(const IncomingObjectAttributes& attributes, const ReceivedFile& received)
{
    if (attributes.status != IncomingObjectAttributes::Status::Read) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: Can not load the file " << received.path
                                         << " from " << received.callingAeTitle << ": " << attributes.errorText;
        return FailureReason::CannotUnderstand;
    }
    using namespace AttributeKey;
    const QString sopClassUid = attributes.object.value(SopClassUid).toString();
    const QString sopInstanceUid = attributes.object.value(SopInstanceUid).toString();
    if (sopClassUid.isEmpty() || sopInstanceUid.isEmpty()) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: the data set from "
                                         << received.callingAeTitle << " names no SOP Class or SOP Instance UID";
        return FailureReason::CannotUnderstand;
    }
    if (!matchesAnnouncement(received.announcedSopClassUid, sopClassUid)
        || !matchesAnnouncement(received.announcedSopInstanceUid, sopInstanceUid)) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: the data set " << sopClassUid << " / "
                                         << sopInstanceUid << " from " << received.callingAeTitle
                                         << " is not the announced " << received.announcedSopClassUid << " / "
                                         << received.announcedSopInstanceUid;
        return FailureReason::DoesNotMatchAnnouncement;
    }
    return std::nullopt;
}

}  // namespace

CommandResult LoadIncomingDicomObjectCommand::execute(QVariant& context)
{
    if (!StoreDicomFileContextData::isIn(context))
        return CommandResult::fail();
    StoreDicomFileContextData data = StoreDicomFileContextData::fromVariant(context);
    QSharedPointer<QIODevice> device = makeSharedFile(data.received.path);
    if (!device->open(QIODevice::ReadWrite)) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: Can not open the file "
                                         << data.received.path << ": " << device->errorString();
        return CommandResult::fail();
    }
    data.fileSize = device->size();
    const IncomingObjectAttributes attributes = IncomingObjectAttributes::read(device);
    device.reset();
    if (const std::optional<FailureReason> fault = contentFault(attributes, data.received))
        return CommandResult::fail(*fault);
    const QString invalidUid = invalidUidReason(attributes);
    if (!invalidUid.isEmpty()) {
        logWarn(LogModuleTag::StoreService) << " LoadIncomingDicomObjectCommand: The object is refused, " << invalidUid;
        return CommandResult::fail(FailureReason::CannotUnderstand);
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
    // Counted as a lack of resources: the data set may be sound, and it may be taken once the
    // archive's index is put right.
    if (!agreesWithIndex(rows)) {
        logWarn(LogModuleTag::StoreService)
            << " LoadIncomingDicomObjectCommand: study, series and object are inconsistent."
            << " The image " << (rows.object ? rows.object->sopInstanceUid : QString()) << " is skipped";
        return CommandResult::fail();
    }
    data.object = buildRecords(attributes, rows);
    context = StoreDicomFileContextData::toVariant(data);
    // Checked once the records are made, so that the refusal names the object.
    const QString studyInstanceUid = attributes.study.value(StudyInstanceUid).toString();
    if (!matchesAnnouncement(data.received.announcedStudyInstanceUid, studyInstanceUid)) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: the data set " << sopInstanceUid
                                         << " from " << data.received.callingAeTitle << " belongs to the study "
                                         << studyInstanceUid << ", not to the announced "
                                         << data.received.announcedStudyInstanceUid;
        return CommandResult::fail(FailureReason::DoesNotMatchAnnouncement);
    }
    return CommandResult::proceed();
}

void LoadIncomingDicomObjectCommand::undo(QVariant& context)
{
    if (!StoreDicomFileContextData::isIn(context))
        return;
    StorageFiles::removeOrRecord(StoreDicomFileContextData::fromVariant(context).received.path);
}
