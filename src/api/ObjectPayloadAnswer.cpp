#include "api/ObjectPayloadAnswer.h"

#include "core/logging/LogStream.h"
#include "dicom/records/DicomObject.h"
#include "dicom/io/StoredDicomFile.h"
#include "http/ByteStretch.h"
#include "http/HttpStatus.h"

#include <optional>

using Http::ResponseData;

namespace {

const QString objectPayloadAnswerPdfType = QStringLiteral("application/pdf");
const QString mpeg2Type = QStringLiteral("video/mpeg2");
const QString mp4Type = QStringLiteral("video/mp4");
const QString objectPayloadAnswerEncapsulatedPdfStorage = QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1");
const QString mpeg2Syntax = QStringLiteral("1.2.840.10008.1.2.4.100");
const QStringList mp4Syntaxes{QStringLiteral("1.2.840.10008.1.2.4.102"), QStringLiteral("1.2.840.10008.1.2.4.103")};

// The payload's content type by the object's index record; empty when it carries none.
QString payloadType(const DicomObject& object)
{
    if (object.sopClassUid == objectPayloadAnswerEncapsulatedPdfStorage)
        return objectPayloadAnswerPdfType;
    if (object.transferSyntaxUid == mpeg2Syntax)
        return mpeg2Type;
    if (mp4Syntaxes.contains(object.transferSyntaxUid))
        return mp4Type;
    return QString();
}

ResponseData unsatisfiable(qint64 total)
{
    ResponseData answer = ResponseData::rangeNotSatisfiable();
    Http::Headers::add(answer.headers, Http::Headers::contentRange, QStringLiteral("bytes */%1").arg(total));
    return answer;
}

ResponseData selection(const StoredValue& value, const QString& path, const QString& type, const Http::Range& range)
{
    std::optional<Http::ByteStretch> stretch = Http::ByteStretch{0, value.length - 1};
    if (range.isPresent()) {
        stretch = Http::ByteStretch::of(range, value.length);
        if (!stretch)
            return unsatisfiable(value.length);
    }
    ResponseData answer;
    if (range.isPresent())
        answer.status = Http::Status::partialContent;
    Http::Headers::add(answer.headers, Http::Headers::contentType, type);
    Http::Headers::add(answer.headers, QStringLiteral("accept-ranges"), QStringLiteral("bytes"));
    Http::Headers::add(answer.headers, Http::Headers::contentRange,
                       QStringLiteral("bytes %1-%2/%3").arg(stretch->first).arg(stretch->last).arg(value.length));
    if (value.inFile())
        answer.setFileBody(path, value.fileOffset + stretch->first, stretch->length());
    else
        answer.setBody(value.bytes.mid(int(stretch->first), int(stretch->length())));
    return answer;
}

}  // namespace

QStringList ObjectPayloadAnswer::offeredTypes()
{
    return {objectPayloadAnswerPdfType, mpeg2Type, mp4Type};
}

QStringList ObjectPayloadAnswer::refusalListing()
{
    return {objectPayloadAnswerPdfType, mpeg2Type, QStringLiteral("ivideo/mp4")};
}

ResponseData ObjectPayloadAnswer::answer(const DicomObject& object, const StoredDicomFile& file,
                                         const Http::Range& range)
{
    const QString type = payloadType(object);
    if (type.isEmpty())
        return ResponseData::noContent();
    QString failure;
    const std::optional<StoredValue> value
        = type == objectPayloadAnswerPdfType ? file.encapsulatedDocument(failure) : file.firstPixelFragment(failure);
    if (!value) {
        logWarn(LogModuleTag::Http) << "ObjectsRequestProcessor::getObjectPayload " << failure;
        return ResponseData::internalServerError();
    }
    return selection(*value, object.filePath(), type, range);
}
