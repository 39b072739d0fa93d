/*
 * Takes the parts of a STOW request one at a time, turns each into a file in the work folder,
 * hands that file to the store pipeline and adds the outcome to one shared response. store() is
 * the way in; receivedFile() chooses by media type between writing the bytes as sent and wrapping
 * a JPEG into a DICOM object. An empty path coming back means that the refusal is already in the
 * response. The JPEG parts share a study, a series and a running number kept in members, so one
 * StowInstances has to serve the whole request.
 */
#include "dicomweb/StowInstances.h"

#include "core/KnownFolders.h"
#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/StudyDAO.h"
#include "dicom/records/DicomUid.h"
#include "dicom/web/DicomWebUrls.h"
#include "core/FileUtils.h"
#include "dicom/datasets/SecondaryCaptureImage.h"
#include "dicom/records/Study.h"
#include "dimse/DimseStatus.h"
#include "http/MultipartParser.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "pipeline/StoreFile.h"
#include "settings/ServicesSettings.h"

#include <QDateTime>
#include <QFile>
#include <QUuid>

namespace {

const QString stowInstancesDicomType = QStringLiteral("application/dicom");
const QString stowInstancesOctetStreamType = QStringLiteral("application/octet-stream");
const QString stowInstancesJpegType = QStringLiteral("image/jpeg");

// Whether either header says that the part is base64.
bool isBase64StowPart(const Http::MultipartPart& part)
{
    // Content-Encoding counts as well as Content-Transfer-Encoding, and case and outer spaces
    // don't matter: " Base64 " matches.
    for (const QString& header : {Http::Headers::contentTransferEncoding, Http::Headers::contentEncoding}) {
        if (Http::Headers::value(part.headers, header).trimmed().compare(QLatin1String("base64"), Qt::CaseInsensitive)
            == 0)
            return true;
    }
    return false;
}

// The part's bytes as sent: base64 parts decoded.
QByteArray decodedData(const Http::MultipartPart& part)
{
    // fromBase64() by default skips characters outside its alphabet, so line breaks in the encoded
    // text do no harm.
    return isBase64StowPart(part) ? QByteArray::fromBase64(part.content()) : part.content();
}

// A new file name in the temporary folder; empty when the folder can't be made.
QString newTemporaryPath(KnownFolders& folders)
{
    const QString folder = ServicesSettings::instance()->workFolder();
    if (!folders.make(folder)) {
        logWarn(LogModuleTag::Wado) << " STOW: cannot create temporary directory " << folder;
        return QString();
    }
    // Only a name is made here, no file; the random UUID keeps parts handled at the same time
    // apart.
    return QStringLiteral("%1/%2").arg(folder, QUuid::createUuid().toString());
}

// A new temporary file filled by `write`; empty when it can't be written, and then nothing is left.
template <typename Write>
QString writeStowTemporaryFileWith(KnownFolders& folders, Write write)
{
    const QString path = newTemporaryPath(folders);
    if (path.isEmpty())
        return path;
    QFile file(path);
    // Buffered bytes may fail to reach the disk only at flush(), for example when it is full, so
    // success is not reported before it.
    if (file.open(QIODevice::WriteOnly) && write(file) && file.flush())
        return path;
    logWarn(LogModuleTag::Wado) << " STOW: cannot write " << path << ": " << file.errorString();
    // Closed before removal because Windows doesn't delete an open file; the error text is logged
    // first since close() clears it.
    file.close();
    removeFileLogged(path);
    return QString();
}

QString writeTemporaryFile(KnownFolders& folders, const QByteArray& data)
{
    // A short write counts as a failure, as does -1; empty data gives an empty file and succeeds.
    return writeStowTemporaryFileWith(folders, [&data](QFile& file) { return file.write(data) == data.size(); });
}

// A part's data go over in pieces, or not at all when they already lie in a file of their own;
// only base64 ones are decoded in memory.
QString writeStowTemporaryPart(KnownFolders& folders, const Http::MultipartPart& part)
{
    // Has to come before the ownFile shortcut, which would otherwise pass on the still encoded
    // text.
    if (isBase64StowPart(part))
        return writeTemporaryFile(folders, decodedData(part));
    if (part.ownFile)
        return part.filePath;
    return writeStowTemporaryFileWith(folders, [&part](QFile& file) { return part.copyTo(file); });
}

}  // namespace

StowInstances::StowInstances(StoreDicomFileOperationManager& pipeline, const Request& request)
    : m_pipeline(pipeline), m_request(request)
{
}

bool StowInstances::accepts(const QString& mediaType)
{
    // Compares the bare type exactly, so parameters have to be stripped first, as store() does.
    return mediaType == stowInstancesDicomType || mediaType == stowInstancesOctetStreamType
        || mediaType == stowInstancesJpegType;
}

StowInstances::~StowInstances() = default;

void StowInstances::store(const Http::MultipartPart& part)
{
    // Parameters ("transfer-syntax", "charset") don't change what the part is.
    const QString mediaType
        = Http::MultipartParser::mediaType(Http::Headers::value(part.headers, Http::Headers::contentType));
    // On an empty path the failure has been recorded, and adding another here would list the part
    // twice.
    const QString path = receivedFile(mediaType, part);
    if (path.isEmpty())
        return;
    ReceivedFile received;
    received.path = path;
    received.callingAeTitle = QStringLiteral("DICOMweb client ") + m_request.client;
    received.senderAddress = m_request.client;
    received.announcedStudyInstanceUid = m_request.studyInstanceUid;
    const StoredFile stored = storeFileWithRecords(m_pipeline, received);
    if (!stored.result.succeeded) {
        // Named as the part names itself, also when it was refused before its records were made.
        m_response.addFailed(stored.sopClassUid, stored.sopInstanceUid,
                             DimseStatus::ofStoreFailure(stored.result.reason));
        return;
    }
    // The records may be absent even after success, so each level is checked and a missing one
    // leaves its UID empty.
    const DicomObject* object = stored.object.data();
    const QString sopClassUid = object ? object->sopClassUid : QString();
    const QString sopInstanceUid = object ? object->sopInstanceUid : QString();
    const Series* series = object ? object->series.get() : nullptr;
    const QString seriesUid = series ? series->seriesInstanceUid : QString();
    const QString studyUid = series && series->study ? series->study->studyInstanceUid : QString();
    m_response.addStored(sopClassUid, sopInstanceUid,
                         DicomWebUrls::resourceUrl(m_request.baseUrl, studyUid, seriesUid, sopInstanceUid));
}

QString StowInstances::receivedFile(const QString& mediaType, const Http::MultipartPart& part)
{
    if (mediaType.isEmpty()) {
        logWarn(LogModuleTag::Wado) << " STOW: a part from " << m_request.client << " has no Content-Type";
        refuse(DimseStatus::CannotUnderstand);
        return QString();
    }
    // Tested before accepts(), which is also true for JPEG and would let the bare picture through
    // as if it were a DICOM file.
    if (mediaType == stowInstancesJpegType)
        return convertedPicture(decodedData(part));
    if (!accepts(mediaType)) {
        logWarn(LogModuleTag::Wado) << " STOW: a part of the type " << mediaType << " from " << m_request.client
                                    << " is not stored";
        refuse(DimseStatus::ProcessingFailure);
        return QString();
    }
    const QString path = writeStowTemporaryPart(m_pipeline.folders(), part);
    // Not being able to write is the server's trouble, not the part's, hence a reason that speaks
    // of resources.
    if (path.isEmpty())
        refuse(DimseStatus::RefusedOutOfResources);
    return path;
}

QString StowInstances::convertedPicture(const QByteArray& jpeg)
{
    const Study* study = pictureStudy();
    KnownFolders& folders = m_pipeline.folders();
    const QString picture = study ? writeTemporaryFile(folders, jpeg) : QString();
    // Each step runs only if the one before it worked, so an empty `converted` stands for any of
    // three failures: no study, JPEG not written, or no name for the result.
    const QString converted = picture.isEmpty() ? QString() : newTemporaryPath(folders);
    if (converted.isEmpty()) {
        if (!picture.isEmpty())
            removeFileLogged(picture);
        refuse(DimseStatus::RefusedOutOfResources);
        return QString();
    }
    // Made at the first JPEG that gets this far and then reused, so that the request's pictures
    // land in one series.
    if (m_pictureSeriesUid.isEmpty())
        m_pictureSeriesUid = DicomUid::generateInstanceUid();
    // The number is used up even if the conversion then fails: when the second of three pictures
    // is refused, the third still gets the number after it, leaving a gap but no duplicate.
    const SecondaryCaptureImage::Identity identity{*study, m_pictureSeriesUid, DicomUid::generateInstanceUid(), 1,
                                                   ++m_pictures};
    const QString error = SecondaryCaptureImage::convertJpeg(picture, identity, converted);
    // The JPEG is only the conversion's input and goes whether or not that succeeded.
    removeFileLogged(picture);
    if (error.isEmpty())
        return converted;
    logWarn(LogModuleTag::Wado) << " STOW: a JPEG part from " << m_request.client << " is not stored, " << error;
    removeFileLogged(converted);
    refuse(DimseStatus::CannotUnderstand);
    return QString();
}

// The study is looked up or made once and stays owned by this object. Null comes back only when
// the database can't be read; nothing is kept then, so the next JPEG part tries again.
const Study* StowInstances::pictureStudy()
{
    if (m_pictureStudy)
        return m_pictureStudy.get();
    // A study named by the path lends its patient to the pictures; a new study has none.
    if (!m_request.studyInstanceUid.isEmpty()) {
        SqlConnection connection;
        DbResult<std::unique_ptr<Study>> named = StudyDAO::selectByUid(connection, m_request.studyInstanceUid);
        if (named.isFailure()) {
            logWarn(LogModuleTag::Wado) << " STOW: the study " << m_request.studyInstanceUid
                                        << " cannot be read: " << named.error().text();
            return nullptr;
        }
        m_pictureStudy = std::move(named).valueOr(nullptr);
    }
    // Reached both when the path names no study and when the named one isn't in the database; in
    // the second case the new study keeps the UID from the path.
    if (!m_pictureStudy) {
        // Dated when it was received, which is all that is known of it.
        const QDateTime now = QDateTime::currentDateTime();
        m_pictureStudy = std::make_unique<Study>();
        m_pictureStudy->studyInstanceUid
            = m_request.studyInstanceUid.isEmpty() ? DicomUid::generateStudyUid() : m_request.studyInstanceUid;
        // Local time in DICOM's compact form without separators: 14:07:09 becomes 140709.
        m_pictureStudy->studyDate = now.toString(QStringLiteral("yyyyMMdd"));
        m_pictureStudy->studyTime = now.toString(QStringLiteral("HHmmss"));
    }
    return m_pictureStudy.get();
}

void StowInstances::refuse(quint16 failureReason)
{
    // The UIDs stay empty because these parts are turned down before the pipeline has read any
    // object from them.
    m_response.addFailed(QString(), QString(), failureReason);
}
