#include "dicomweb/RetrieveRequestProcessor.h"

#include "core/PeerBytes.h"
#include "core/PeerOnThread.h"
#include "core/PixelMemory.h"
#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/io/FileFormatPieces.h"
#include "dicomweb/ConvertedAnswerBodyWriter.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MultipartBoundary.h"
#include "http/HttpStatus.h"
#include "pipeline/ConvertFileContextData.h"
#include "pipeline/ConvertObjectOperationHandler.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const QString retrieveDicomType = QStringLiteral("application/dicom");
const QString explicitLittleEndian = QStringLiteral("1.2.840.10008.1.2.1");

// The stored file as the part's content, when it is there to be sent.
// Whether the stored file is there to be sent (logged when not).
bool readable(const DicomObject& object)
{
    const QString path = object.filePath();
    const QFileInfo file(path);
    if (!path.isEmpty() && file.isFile() && file.isReadable())
        return true;
    logWarn(LogModuleTag::Wado) << "RetrieveRequestProcessor: the file of " << object.sopInstanceUid
                                << " can't be read: " << path;
    return false;
}

std::optional<Http::MultipartPart> storedPart(const DicomObject& object)
{
    if (!readable(object))
        return std::nullopt;
    Http::MultipartPart part;
    part.filePath = object.filePath();
    Http::Headers::add(part.headers, Http::Headers::contentLength, QString::number(QFileInfo(part.filePath).size()));
    return part;
}

// A new temporary file for one converted object, open for writing and left in place when closed;
// null when the temporary folder can't take it.
QSharedPointer<QTemporaryFile> newConvertedFile()
{
    const QString folder = ServicesSettings::instance()->workFolder();
    auto file = QSharedPointer<QTemporaryFile>::create(QStringLiteral("%1/wado-converted-XXXXXX.dcm").arg(folder));
    file->setAutoRemove(false);
    if (QDir().mkpath(folder) && file->open())
        return file;
    logWarn(LogModuleTag::Wado) << "RetrieveRequestProcessor: can't create a file in " << folder << ": "
                                << file->errorString();
    return nullptr;
}

// The object converted whole by the pipeline and written into the file. `change` tells what came
// of the conversion.
bool writtenWhole(std::unique_ptr<DicomObject> object, const QString& target, QTemporaryFile& file,
                  ObjectTranscoding::Change& change)
{
    ConvertFileContextData data;
    data.object = QSharedPointer<DicomObject>(object.release());
    data.targetTransferSyntax = target;
    QVariant context = ConvertFileContextData::toVariant(data);
    const bool succeeded = ConvertObjectOperationHandler().execute(context).succeeded;
    change = *data.change;
    if (!succeeded) {
        logWarn(LogModuleTag::Wado) << "RetrieveRequestProcessor: change data representation is failed for "
                                    << data.object->sopInstanceUid;
        return false;
    }
    const ConvertFileContextData converted = ConvertFileContextData::fromVariant(context);
    // Borrowed: the caller keeps the file.
    const QSharedPointer<QIODevice> device(&file, [](QIODevice*) {});
    return ObjectTranscoding::write(*converted.fileFormat, target, device);
}

// The object in the target syntax written into the file: converted one frame at a time where it
// can be (ObjectTranscoding::convertsFrameByFrame), else converted whole.
bool writtenConverted(std::unique_ptr<DicomObject> object, const QString& target, QTemporaryFile& file,
                      ObjectTranscoding::Change& change)
{
    bool noRoom = false;
    const std::shared_ptr<DcmFileFormat> stored
        = ObjectTranscoding::loadGranted(object->filePath(), object->sopInstanceUid, &noRoom);
    if (noRoom) {
        change = ObjectTranscoding::Change::NoRoom;
        return false;
    }
    if (!stored || !ObjectTranscoding::convertsFrameByFrame(*stored, target))
        return writtenWhole(std::move(object), target, file, change);
    change = ObjectTranscoding::writeFrameByFrame(*stored, target, object->sopInstanceUid, file);
    if (change != ObjectTranscoding::Change::Failed)
        return change == ObjectTranscoding::Change::Converted;
    // What fails only frame by frame (a spool file refused, a ratio not found) is converted whole,
    // as it was before frames were converted alone.
    return file.resize(0) && file.seek(0) && writtenWhole(std::move(object), target, file, change);
}

// The object converted and encoded as a whole file into a temporary file, so that a study's answer
// holds one converted object in memory at a time, whatever its size. The file is the answer's to
// remove. `change` tells what came of the conversion.
std::optional<Http::MultipartPart> convertedPart(std::unique_ptr<DicomObject> object, const QString& target,
                                                 ObjectTranscoding::Change& change)
{
    const QString uid = object->sopInstanceUid;
    const QSharedPointer<QTemporaryFile> file = newConvertedFile();
    if (!file)
        return std::nullopt;
    const bool written = writtenConverted(std::move(object), target, *file, change) && file->flush();
    const qint64 size = file->size();
    file->close();
    if (!written) {
        logWarn(LogModuleTag::Wado) << "RetrieveRequestProcessor: " << uid << " can't be written in " << target
                                    << " to " << file->fileName();
        file->remove();
        return std::nullopt;
    }
    Http::MultipartPart part;
    part.filePath = file->fileName();
    Http::Headers::add(part.headers, Http::Headers::contentLength, QString::number(size));
    return part;
}

// The part's converted file charged to its client's address in the bytes kept for peers until the
// file goes, giving way once its client stalls (a client still reading declines, so that another
// address takes its share past the room): false (the file removed, logged) when no room came in
// time.
bool charged(ConvertedAnswerBodyWriter::Part& part)
{
    SharedRoom& room = PeerBytes::fittedTo(ServicesSettings::instance()->temporaryFolder());
    part.charge = RoomHolding(room, PeerOnThread::address(), PeerOnThread::giveWay());
    // A file larger than the whole room takes all of it: the disk, as before the room, decides.
    const quint64 size = quint64(QFileInfo(part.part.filePath).size());
    if (part.charge.take(std::min<quint64>(size, room.total()), PixelMemory::roomWait))
        return true;
    logWarn(LogModuleTag::Wado) << "RetrieveRequestProcessor: the converted file " << part.part.filePath << " of "
                                << size << " bytes found no room within " << PixelMemory::roomWait.count()
                                << " s in what the temporary folder keeps for peers; its object is left out";
    QFile::remove(part.part.filePath);
    return false;
}

void describe(Http::MultipartPart& part, const QString& uid, const QString& boundary)
{
    part.boundary = boundary;
    Http::Headers::add(part.headers, Http::Headers::contentType, retrieveDicomType);
    Http::Headers::add(part.headers, Http::Headers::contentDisposition,
                       QStringLiteral("form-data; name=\"%1\"; filename=\"%1\"").arg(uid));
}

// A part written while it is sent: `file` in the target syntax, reading what `keep` holds.
ConvertedAnswerBodyWriter::Part writtenPart(std::shared_ptr<DcmFileFormat> file, const QString& target,
                                            std::shared_ptr<void> keep)
{
    ConvertedAnswerBodyWriter::Part part;
    const qint64 length = FileFormatPieces::length(*file, target);
    if (length >= 0)
        Http::Headers::add(part.part.headers, Http::Headers::contentLength, QString::number(length));
    part.pieces = std::make_unique<FileFormatPieces>(std::move(file), target, std::move(keep));
    return part;
}

// The object's part in the target syntax, as every retrieval decides (ObjectTranscoding::pathOf):
// written as read, or converted a frame at a time while it is sent, or converted into a temporary
// file first (frame by frame where it can be, else whole). `change` tells what came of a conversion.
std::optional<ConvertedAnswerBodyWriter::Part> objectPart(std::unique_ptr<DicomObject> object, const QString& target,
                                                          ObjectTranscoding::Change& change)
{
    const std::shared_ptr<DcmFileFormat> stored = ObjectTranscoding::load(object->filePath());
    const ObjectTranscoding::Path path
        = stored ? ObjectTranscoding::pathOf(*stored, target) : ObjectTranscoding::Path::Whole;
    if (path == ObjectTranscoding::Path::AsStored)
        return writtenPart(stored, target, nullptr);
    if (path == ObjectTranscoding::Path::Streamed) {
        ObjectTranscoding::Streamed streamed
            = ObjectTranscoding::streamFrameByFrame(*stored, target, object->sopInstanceUid);
        change = streamed.change;
        if (change == ObjectTranscoding::Change::Converted)
            return writtenPart(std::move(streamed.file), target, stored);
        if (change != ObjectTranscoding::Change::Failed)
            return std::nullopt;
    }
    std::optional<Http::MultipartPart> converted = convertedPart(std::move(object), target, change);
    if (!converted)
        return std::nullopt;
    ConvertedAnswerBodyWriter::Part part{*converted, nullptr, {}};
    if (!charged(part))
        return std::nullopt;
    return part;
}

// The objects in the target syntax, each part made when its turn comes; the first one that can be
// made is made now, for the answer's status.
Http::ResponseData convertedAnswer(RecordList<DicomObject> objects, const QString& target, const QString& contentType,
                                   const QString& boundary)
{
    // Objects whose files are missing are known to be left out before the answer starts.
    const std::size_t found = objects.size();
    objects.erase(std::remove_if(objects.begin(), objects.end(),
                                 [](const std::unique_ptr<DicomObject>& object) { return !readable(*object); }),
                  objects.end());
    const auto owned = std::make_shared<RecordList<DicomObject>>(std::move(objects));
    const int count = int(owned->size());
    const auto make = [owned, target, boundary](int index, ObjectTranscoding::Change& change) {
        std::unique_ptr<DicomObject> object = std::move(owned->at(size_t(index)));
        const QString uid = object->sopInstanceUid;
        std::optional<ConvertedAnswerBodyWriter::Part> part = objectPart(std::move(object), target, change);
        if (part)
            describe(part->part, uid, boundary);
        return part;
    };
    // The last refusal of an object's pixels for decoding, which answers when no object is left.
    std::optional<ObjectTranscoding::Change> refused;
    std::optional<ConvertedAnswerBodyWriter::Part> first;
    int index = 0;
    for (; index < count && !first; ++index) {
        ObjectTranscoding::Change change = ObjectTranscoding::Change::Kept;
        first = make(index, change);
        if (change == ObjectTranscoding::Change::Unfit || change == ObjectTranscoding::Change::NoRoom)
            refused = change;
    }
    if (!first && refused)
        return DicomWebRequest::pixelsRefused(*refused == ObjectTranscoding::Change::Unfit
                                                  ? PixelAdmission::Refusal::Unfit
                                                  : PixelAdmission::Refusal::NoRoom);
    if (!first)
        return Http::ResponseData::notFound();
    Http::ResponseData answer;
    // Objects left out after the first one made go unnoticed in the status: it is sent before them.
    answer.status = index > 1 || std::size_t(count) < found ? Http::Status::partialContent : Http::Status::ok;
    Http::Headers::add(answer.headers, Http::Headers::contentType, contentType);
    answer.body = std::make_unique<ConvertedAnswerBodyWriter>(std::move(*first), index - 1, count, [make](int next) {
        ObjectTranscoding::Change change = ObjectTranscoding::Change::Kept;
        return make(next, change);
    });
    return answer;
}

}  // namespace

std::optional<QString> RetrieveRequestProcessor::targetSyntax(const MediaType& accepted)
{
    const QString requested = accepted.parameters.value(QStringLiteral("transfer-syntax"));
    if (requested.isEmpty() || requested == QLatin1String("*"))
        return std::nullopt;
    return ObjectTranscoding::isConversionTarget(requested) ? requested : explicitLittleEndian;
}

Http::ResponseData RetrieveRequestProcessor::retrieve(WadoObjects::Level level, const Http::Request& request,
                                                      const Http::ResourceHandler::Parameters& path)
{
    const QStringList offered{retrieveDicomType, QStringLiteral("application/octet-stream")};
    const std::optional<MediaType> accepted = DicomWebRequest::negotiate(request, retrieveDicomType, offered);
    if (!accepted)
        return DicomWebRequest::notAcceptable(offered);
    std::optional<RecordList<DicomObject>> objects = WadoObjects::find(level, path);
    if (!objects)
        return Http::ResponseData::internalServerError();
    const std::optional<QString> target = targetSyntax(*accepted);
    const QString boundary = MultipartBoundary::make();
    const QString contentType = MultipartBoundary::contentType(accepted->typeAndSubtype(), boundary);
    if (target)
        return convertedAnswer(std::move(*objects), *target, contentType, boundary);
    QVector<Http::MultipartPart> parts;
    parts.reserve(int(objects->size()));
    for (const std::unique_ptr<DicomObject>& object : *objects) {
        std::optional<Http::MultipartPart> part = storedPart(*object);
        if (!part)
            continue;
        describe(*part, object->sopInstanceUid, boundary);
        parts.append(*part);
    }
    if (parts.isEmpty())
        return Http::ResponseData::notFound();
    Http::ResponseData answer;
    answer.status = parts.size() < int(objects->size()) ? Http::Status::partialContent : Http::Status::ok;
    Http::Headers::add(answer.headers, Http::Headers::contentType, contentType);
    answer.setMultipartBody(parts);
    return answer;
}
