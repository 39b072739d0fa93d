#include "pipeline/LoadIncomingDicomObjectCommand.h"

#include "core/SharedFile.h"
#include "core/ThrottledCount.h"
#include "core/logging/LogStream.h"
#include "db/BoundedTextColumns.h"
#include "dicom/records/DicomUid.h"
#include "dicom/datasets/IncomingObjectAttributes.h"
#include "dicom/io/DicomFileStructure.h"
#include "dicom/records/RecordsFromAttributeMap.h"
#include "pipeline/IndexLookUp.h"
#include "pipeline/LargeDataSetPlaces.h"
#include "pipeline/LargeParsePlace.h"
#include "pipeline/ReceivedFile.h"
#include "pipeline/StorageFiles.h"
#include "pipeline/StoreDicomFileContextData.h"
#include "settings/ServicesSettings.h"

#include <QFile>

#include <optional>
#include <utility>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The records of the file alone, as for a new object of a new series of a new study.
QSharedPointer<DicomObject> fileRecords(const IncomingObjectAttributes& attributes)
{
    std::unique_ptr<Series> series = seriesFromKeyMap(attributes.series, nullptr);
    series->study = studyFromKeyMap(attributes.study);
    return QSharedPointer<DicomObject>(dicomObjectFromMap(attributes.object, std::move(series)).release());
}

// How much of a refused text the refusal shows.
constexpr int shownValueLength = 64;

// A value as the log and the refusal show it: a NUL in it written \0.
QString shownWithNul(const QString& value)
{
    return QString(value).replace(QChar(0), QLatin1String("\\0"));
}

// Why the file's UIDs can't go into the index or a storage path: the first one that is not a
// valid UID, named with its value (a NUL in it written \0); empty when all are valid. The SOP
// Class and Transfer Syntax UIDs may be absent.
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
            return QStringLiteral("the %1 \"%2\" is not a valid UID")
                .arg(QLatin1String(uid.name), shownWithNul(uid.value));
    }
    return QString();
}

// A value the sender announced is matched exactly; nothing announced matches anything.
bool matchesAnnouncement(const QString& announced, const QString& value)
{
    return announced.isEmpty() || announced == value;
}

// Why the file is refused, in words for its sender, and what that tells the sender.
struct Refusal {
    FailureReason reason;
    QString text;
};

// What is wrong with the file's content whatever the archive holds: a file that is no readable
// data set, a data set without its SOP class or instance, with a UID that is none or an indexed
// text with a NUL inside, or one that names others than its sender announced. None when the item
// may go on.
std::optional<Refusal> contentFault(const IncomingObjectAttributes& attributes, const ReceivedFile& received)
{
    if (attributes.status != IncomingObjectAttributes::Status::Read) {
        const QString text = attributes.errorText.isEmpty()
            ? QStringLiteral("the file holds no data set")
            : QStringLiteral("the file cannot be read as DICOM: ") + attributes.errorText;
        return Refusal{FailureReason::CannotUnderstand, text};
    }
    using namespace AttributeKey;
    const QString sopClassUid = attributes.object.value(SopClassUid).toString();
    const QString sopInstanceUid = attributes.object.value(SopInstanceUid).toString();
    if (sopClassUid.isEmpty() || sopInstanceUid.isEmpty())
        return Refusal{FailureReason::CannotUnderstand,
                       QStringLiteral("the data set names no SOP Class or SOP Instance UID")};
    // Before the announcement: a UID with a NUL inside is announced cut at the NUL, and is refused
    // as the UID it is, not as another object.
    const QString invalidUid = invalidUidReason(attributes);
    if (!invalidUid.isEmpty())
        return Refusal{FailureReason::CannotUnderstand, invalidUid};
    // Indexed cut at the NUL, the value would match others it is not (two patients as one).
    if (const auto& holding = attributes.valueHoldingNul)
        return Refusal{FailureReason::CannotUnderstand,
                       QStringLiteral("the %1 \"%2\" holds a NUL character")
                           .arg(holding->keyword, shownWithNul(holding->text.left(shownValueLength)))};
    if (!matchesAnnouncement(received.announcedSopClassUid, sopClassUid)
        || !matchesAnnouncement(received.announcedSopInstanceUid, sopInstanceUid))
        return Refusal{
            FailureReason::DoesNotMatchAnnouncement,
            QStringLiteral("the data set %1 / %2 is not the announced %3 / %4")
                .arg(sopClassUid, sopInstanceUid, received.announcedSopClassUid, received.announcedSopInstanceUid)};
    return std::nullopt;
}

// The log line of a refused file.
QString refusedLine(const StoreDicomFileContextData& data, const QString& text)
{
    const QString& sender = data.received.callingAeTitle;
    return QStringLiteral(" LoadIncomingDicomObjectCommand: The file ") + data.received.path
        + (sender.isEmpty() ? QString() : QStringLiteral(" from ") + sender) + QStringLiteral(" is refused, ") + text;
}

// Fails the item, saying why in the context, where its caller finds it.
CommandResult failWith(QVariant& context, StoreDicomFileContextData& data, const Refusal& refusal)
{
    data.refusal = refusal.text;
    context = StoreDicomFileContextData::toVariant(data);
    return CommandResult::fail(refusal.reason);
}

// Fails the item, saying why in the log too.
CommandResult refuse(QVariant& context, StoreDicomFileContextData& data, const Refusal& refusal)
{
    logWarn(LogModuleTag::StoreService) << refusedLine(data, refusal.text);
    return failWith(context, data, refusal);
}

// The same for a data set whose structure is refused: a sender flooding the archive with such
// files gets a line a second, with their count.
CommandResult refuseStructure(QVariant& context, StoreDicomFileContextData& data, const QString& text)
{
    static ThrottledCount refused;
    const QString line = refusedLine(data, text);
    refused.log([line](long due) { logWarn(LogModuleTag::StoreService) << line + ThrottledCount::heldBack(due); });
    return failWith(context, data, {FailureReason::StructureRefused, text});
}

// The first value of the records that the index has no room for, named with its length; empty
// when all fit.
QString valueTooLongForIndex(const DicomObject& object)
{
    const Series& series = *object.series;
    const Study& study = *series.study;
    const std::pair<const char*, const QString*> bounded[] = {
        {"Patient ID", &study.patientId},
        {"Patient's Name", &study.patientName},
        {"Accession Number", &study.accessionNumber()},
        {"Study Date", &study.studyDate},
        {"Series Date", &series.seriesDate},
        {"Modality", &series.modality},
    };
    for (const auto& [name, value] : bounded) {
        if (value->size() > boundedTextColumnWidth)
            return QStringLiteral("the %1 has %2 characters, the index holds %3")
                .arg(QLatin1String(name))
                .arg(value->size())
                .arg(boundedTextColumnWidth);
    }
    return QString();
}

// Files up to this size are read whole into memory and parsed there.
constexpr qint64 loadIncomingWholeReadLimit = 65536;

// The received file (opened for writing too, as the stream below does), read whole when small: one
// open, stat, read and close, where a stream over the file stats it twice, reads past its end and
// seeks back. A larger file is left to that stream (whole is then false).
struct LoadIncomingFileRead {
    bool opened = false;
    bool whole = false;
    qint64 size = 0;
    QByteArray content;
    QString error;
};

LoadIncomingFileRead loadIncomingReadWhole(const QString& path)
{
    LoadIncomingFileRead read;
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    struct stat status { };
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        read.error = QString::fromLocal8Bit(std::strerror(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        return read;
    }
    read.opened = true;
    read.size = status.st_size;
    if (read.size <= loadIncomingWholeReadLimit) {
        read.content.resize(int(read.size));
        qint64 done = 0;
        while (done < read.size) {
            const ssize_t count = ::read(descriptor, read.content.data() + done, size_t(read.size - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            done += count;
        }
        read.content.truncate(int(done));
        read.whole = true;
    }
    ::close(descriptor);
    return read;
}

// What DCMTK may hold of a received object it parses.
uint64_t parsedObjectLimit()
{
    return uint64_t(ServicesSettings::instance()->maxParsedObjectSize()) * 1024;
}

// What came of reading a received file: its attributes, or why its data set must not be parsed
// (DCMTK's parser would crash on it, or hold or spend far more than its size), or that no place to
// parse it came free.
struct LoadIncomingRead {
    std::optional<IncomingObjectAttributes> attributes;
    QString structureRefusal;
    // The structure check was cut by a stop (structureRefusal says so).
    bool stopped = false;
    // The SOP class and instance the meta header of a refused file names.
    QString refusedSopClassUid;
    QString refusedSopInstanceUid;
    bool noPlace = false;
};

// Parses the file (whole in memory when it was read so) once its structure passed, holding one of
// the process's large places when its parse is large.
LoadIncomingRead loadIncomingParsed(const QString& path, const LoadIncomingFileRead& read, const ReceivedFile& sender)
{
    LoadIncomingRead loaded;
    const DicomFileStructure::Verdict structure = read.whole
        ? DicomFileStructure::check(read.content, parsedObjectLimit(), DicomFileStructure::everyValue)
        : DicomFileStructure::check(path, parsedObjectLimit());
    loaded.structureRefusal = structure.refusal;
    loaded.stopped = structure.stopped;
    if (!structure.refusal.isEmpty()) {
        loaded.refusedSopClassUid = structure.sopClassUid;
        loaded.refusedSopInstanceUid = structure.sopInstanceUid;
        return loaded;
    }
    const LargeParsePlace place(structure.parsedBytes, sender);
    loaded.noPlace = !place.mayParse();
    if (loaded.noPlace)
        return loaded;
    if (read.whole) {
        loaded.attributes = IncomingObjectAttributes::read(read.content);
        return loaded;
    }
    QSharedPointer<QIODevice> device = makeSharedFile(path);
    if (!device->open(QIODevice::ReadWrite)) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: Cannot open the file " << path << ": "
                                         << device->errorString();
        return loaded;
    }
    loaded.attributes = IncomingObjectAttributes::read(device);
    return loaded;
}

// The attributes of the received file and its size.
LoadIncomingRead loadIncomingAttributes(const QString& path, qint64& fileSize, const ReceivedFile& sender)
{
    const LoadIncomingFileRead read = loadIncomingReadWhole(path);
    if (!read.opened) {
        logWarn(LogModuleTag::DicomCore) << " LoadIncomingDicomObjectCommand: Cannot open the file " << path << ": "
                                         << read.error;
        return {};
    }
    fileSize = read.size;
    return loadIncomingParsed(path, read, sender);
}

}  // namespace

LoadIncomingDicomObjectCommand::LoadIncomingDicomObjectCommand(std::shared_ptr<IndexedSeriesHints> hints)
    : m_hints(std::move(hints))
{
}

CommandResult LoadIncomingDicomObjectCommand::execute(QVariant& context)
{
    if (!StoreDicomFileContextData::isIn(context))
        return CommandResult::fail();
    StoreDicomFileContextData data = StoreDicomFileContextData::fromVariant(context);
    const LoadIncomingRead read = loadIncomingAttributes(data.received.path, data.fileSize, data.received);
    // A sender may send the object again once the server is back.
    if (read.stopped)
        return refuse(context, data, {FailureReason::OutOfResources, read.structureRefusal});
    if (!read.structureRefusal.isEmpty()) {
        data.fileSopClassUid = read.refusedSopClassUid;
        data.fileSopInstanceUid = read.refusedSopInstanceUid;
        return refuseStructure(context, data, read.structureRefusal);
    }
    if (read.noPlace)
        return refuse(context, data,
                      {FailureReason::OutOfResources,
                       QStringLiteral("no place to parse it came free within %1 s")
                           .arg(LargeDataSetPlaces::longestWait().count() / 1000)});
    if (!read.attributes)
        return CommandResult::fail();
    const IncomingObjectAttributes& attributes = *read.attributes;
    using namespace AttributeKey;
    const QString sopInstanceUid = attributes.object.value(SopInstanceUid).toString();
    data.fileSopClassUid = attributes.object.value(SopClassUid).toString();
    data.fileSopInstanceUid = sopInstanceUid;
    if (const std::optional<Refusal> fault = contentFault(attributes, data.received))
        return refuse(context, data, *fault);
    // Held from before the look-up, so a second copy of the object sees what this one leaves.
    data.objectLock = SopInstanceLock::acquire(sopInstanceUid);
    data.object = fileRecords(attributes);
    context = StoreDicomFileContextData::toVariant(data);
    const QString tooLong = valueTooLongForIndex(*data.object);
    if (!tooLong.isEmpty())
        return refuse(
            context, data,
            {FailureReason::CannotUnderstand, QStringLiteral("the object %1: ").arg(sopInstanceUid) + tooLong});
    // An object of a series seen indexed is taken for a new one; indexing it checks that.
    if (!m_hints->contains(data.object->series->seriesInstanceUid)) {
        const CommandResult lookedUp = IndexLookUp::resolve(data);
        context = StoreDicomFileContextData::toVariant(data);
        if (lookedUp.failed)
            return lookedUp;
    }
    // Checked once the records are made, so that the refusal names the object.
    const QString studyInstanceUid = attributes.study.value(StudyInstanceUid).toString();
    if (!matchesAnnouncement(data.received.announcedStudyInstanceUid, studyInstanceUid))
        return refuse(context, data,
                      {FailureReason::DoesNotMatchAnnouncement,
                       QStringLiteral("the data set %1 belongs to the study %2, not to the announced %3")
                           .arg(sopInstanceUid, studyInstanceUid, data.received.announcedStudyInstanceUid)});
    return CommandResult::proceed();
}

void LoadIncomingDicomObjectCommand::undo(QVariant& context)
{
    if (!StoreDicomFileContextData::isIn(context))
        return;
    StorageFiles::removeOrRecord(StoreDicomFileContextData::fromVariant(context).received.path);
}
