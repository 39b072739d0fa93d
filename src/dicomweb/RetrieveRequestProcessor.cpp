#include "dicomweb/RetrieveRequestProcessor.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicomweb/DicomWebRequest.h"
#include "dicomweb/MultipartBoundary.h"
#include "http/HttpStatus.h"
#include "http/TemporaryMultipartBodyWriter.h"
#include "pipeline/ConvertFileContextData.h"
#include "pipeline/ConvertObjectOperationHandler.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <optional>

namespace {

const QString retrieveDicomType = QStringLiteral("application/dicom");
const QString explicitLittleEndian = QStringLiteral("1.2.840.10008.1.2.1");

// The stored file as the part's content, when it is there to be sent.
std::optional<Http::MultipartPart> storedPart(const DicomObject& object)
{
    const QString path = object.filePath();
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile() || !file.isReadable()) {
        logWarn(LogModuleTag::Wado) << "RetrieveRequestProcessor: the file of " << object.sopInstanceUid
                                    << " can't be read: " << path;
        return std::nullopt;
    }
    Http::MultipartPart part;
    part.filePath = path;
    Http::Headers::add(part.headers, Http::Headers::contentLength, QString::number(file.size()));
    return part;
}

// A new temporary file for one converted object, open for writing and left in place when closed;
// null when the temporary folder can't take it.
QSharedPointer<QTemporaryFile> newConvertedFile()
{
    const QString folder = ServicesSettings::instance()->temporaryFolder();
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
    QVector<Http::MultipartPart> parts;
    parts.reserve(int(objects->size()));
    // The last refusal of an object's pixels for decoding, which answers when no object is left.
    std::optional<ObjectTranscoding::Change> refused;
    for (std::unique_ptr<DicomObject>& object : *objects) {
        const QString uid = object->sopInstanceUid;
        ObjectTranscoding::Change change = ObjectTranscoding::Change::Kept;
        std::optional<Http::MultipartPart> part
            = target ? convertedPart(std::move(object), *target, change) : storedPart(*object);
        if (change == ObjectTranscoding::Change::Unfit || change == ObjectTranscoding::Change::NoRoom)
            refused = change;
        if (!part)
            continue;
        part->boundary = boundary;
        Http::Headers::add(part->headers, Http::Headers::contentType, retrieveDicomType);
        Http::Headers::add(part->headers, Http::Headers::contentDisposition,
                           QStringLiteral("form-data; name=\"%1\"; filename=\"%1\"").arg(uid));
        parts.append(*part);
    }
    if (parts.isEmpty() && refused)
        return DicomWebRequest::pixelsRefused(*refused == ObjectTranscoding::Change::Unfit
                                                  ? PixelAdmission::Refusal::Unfit
                                                  : PixelAdmission::Refusal::NoRoom);
    if (parts.isEmpty())
        return Http::ResponseData::notFound();
    Http::ResponseData answer;
    answer.status = parts.size() < int(objects->size()) ? Http::Status::partialContent : Http::Status::ok;
    Http::Headers::add(answer.headers, Http::Headers::contentType,
                       MultipartBoundary::contentType(accepted->typeAndSubtype(), boundary));
    if (target)
        answer.body = std::make_unique<Http::TemporaryMultipartBodyWriter>(parts);
    else
        answer.setMultipartBody(parts);
    return answer;
}
