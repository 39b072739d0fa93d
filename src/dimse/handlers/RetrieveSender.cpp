/*
 * Collects the objects a retrieve request names, hands them to a subclass one at a time and turns
 * the outcomes into DIMSE statuses and counts. form() comes first and keeps a refusal if the
 * request cannot be served; respond() then returns that refusal or drives the subclass's
 * sendNext(). Local and relayed objects sit in two lists that are read as one sequence, with
 * m_current as the position of the image taken last. m_counts.remaining starts at the length of
 * that sequence and drops by one per counted outcome, so an image must be counted exactly once for
 * the responses to add up.
 */
#include "dimse/handlers/RetrieveSender.h"

#include "dicom/codec/StreamedPixelData.h"
#include "dicom/io/InflationGrant.h"
#include "dimse/DimseStatus.h"
#include "dimse/PeerSocket.h"
#include "dimse/handlers/FindRefusal.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/AETitle.h"
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/datasets/ElementValues.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StorageFiles.h"
#include "settings/RegionalArchiveSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/diutil.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <memory>

#include <sys/socket.h>

namespace {

// Elements longer than this are read from the file only while they are sent.
constexpr Uint32 iGetMoveMaxReadLength = 4096;

DcmTagKey levelKey(int level)
{
    switch (level) {
    case QueryRetrieveLevel::Patient:
        return DCM_PatientID;
    case QueryRetrieveLevel::Study:
        return DCM_StudyInstanceUID;
    case QueryRetrieveLevel::Series:
        return DCM_SeriesInstanceUID;
    case QueryRetrieveLevel::Image:
        return DCM_SOPInstanceUID;
    // The default key stands for a level without a key; requestedUids tests for it before it
    // searches the identifier.
    default:
        return DcmTagKey();
    }
}

// The element's value as sent, with its backslashes; empty when absent.
QString rawValue(DcmDataset& identifier, const DcmTagKey& tag)
{
    OFString value;
    // The array form returns all values joined by backslashes, where the plain string getter would
    // return only one of them.
    if (identifier.findAndGetOFStringArray(tag, value).bad())
        return {};
    return QString::fromLatin1(value.c_str()).trimmed();
}

RetrieveSender::Response statusOnly(std::uint16_t status)
{
    RetrieveSender::Response response;
    response.status = status;
    return response;
}

// The refusal of an identifier whose key of any level holds a NUL inside; empty when none does.
QString keyHoldingNul(DcmDataset* identifier)
{
    if (identifier == nullptr)
        return {};
    for (int level = QueryRetrieveLevel::Patient; level <= QueryRetrieveLevel::Image; ++level) {
        DcmElement* element = nullptr;
        const DcmTagKey key = levelKey(level);
        // The element itself is examined, since a C string read from it would already end at the
        // NUL. OFFalse keeps the search out of sequence items.
        if (identifier->findAndGetElement(key, element, OFFalse).good() && holdsNulInside(*element))
            return FindRefusal::holdingNul(key);
    }
    return {};
}

}

QStringList RetrieveSender::requestedUids(int level, DcmDataset* identifier)
{
    const DcmTagKey key = levelKey(level);
    OFString value;
    if (identifier == nullptr || key == DcmTagKey() || identifier->findAndGetOFStringArray(key, value).bad())
        return {};
    QStringList uids;
    for (const QString& uid : QString::fromUtf8(value.c_str()).split(QLatin1Char('\\'))) {
        const QString trimmed = uid.trimmed();
        if (!trimmed.isEmpty())
            uids << trimmed;
    }
    return uids;
}

RetrieveSender::~RetrieveSender()
{
    // Objects of the regional archive are only taken while its registry is at hand.
    for (const std::unique_ptr<DicomObject>& object : m_regionalImages) {
        // The registry is dereferenced without a test because findImagesForRequest checks it
        // before any relayed object is collected. relayFrom() must therefore not replace it while
        // such objects are held.
        RegionalArchiveRetrievedObjects& relayed = *m_regional.retrieved;
        // Read before release(), so that the path is at hand for the record and the log line if
        // the removal fails.
        const QString path = relayed.path(object->sopInstanceUid);
        // The garbage collector removes what could not be removed now.
        if (!relayed.release(object->sopInstanceUid) && !StorageFiles::recordUnremoved(path))
            logError(LogModuleTag::DicomCore) << "IGetMoveHandler: cannot remove or record " << path;
    }
}

// False means that no UIDs were named, that the index query failed, or that neither source gave an
// image. Trouble with the regional archive alone does not fail the request: the local images are
// still sent.
bool RetrieveSender::findImagesForRequest(int level, const QStringList& uids, DcmDataset* identifier)
{
    logTrace(LogModuleTag::DicomCore) << "IGetMoveHandler: Request for " << level
                                      << " level uids: " << uids.join(QStringLiteral(", "));
    if (uids.isEmpty())
        return false;
    // The lambda is called on the spot, so its SqlConnection is gone before the regional archive
    // is asked over the network.
    const bool found = addLocalImages([level, &uids] {
        SqlConnection connection;
        return level == QueryRetrieveLevel::Patient ? DicomObjectsDAO::selectByPatientIds(connection, uids)
                                                    : DicomObjectsDAO::selectByUids(connection, level, uids);
    }());
    const RegionalArchiveSettings* settings = RegionalArchiveSettings::instance();
    // A failed local selection also skips the regional search: with m_images empty, objects stored
    // here could not be recognised and would be fetched again.
    if (found && identifier != nullptr && m_regional.findImages && m_regional.move && m_regional.retrieved
        && settings->enabled() && settings->extendedSearchEnabled()) {
        searchRegionalImages(level, uids, *identifier);
        if (!m_regionalImages.empty())
            retrieveRegionalImages();
    }
    return takeImages(found);
}

void RetrieveSender::searchRegionalImages(int level, const QStringList& uids, DcmDataset& identifier)
{
    logTrace(LogModuleTag::DicomCore) << "IGetMoveHandler: Search images on the regional PACS";
    const QString studyUid = rawValue(identifier, DCM_StudyInstanceUID);
    const QString seriesUid = rawValue(identifier, DCM_SeriesInstanceUID);
    // A request that names neither, such as a patient level one with only a Patient ID, is
    // answered from the local images alone.
    if (studyUid.isEmpty() && seriesUid.isEmpty()) {
        logWarn() << "IGetMoveHandler: There are no study and series uids in the request";
        return;
    }
    QElapsedTimer clock;
    clock.start();
    FindSCUResults found;
    found.level = QueryRetrieveLevel::Image;
    const OFCondition condition
        = m_regional.findImages(RegionalArchiveSettings::instance()->peerRecord(), studyUid, seriesUid, found);
    logTrace(LogModuleTag::DicomCore) << " IGetMoveHandler: Search images on the regional PACS time: "
                                      << clock.elapsed();
    if (condition.bad()) {
        logWarn(LogModuleTag::DicomCore) << "IGetMoveHandler: Error finding images on the regional PACS: "
                                         << condition.text();
        return;
    }
    // An object held here goes from its stored file; at the IMAGE level only what was asked for goes.
    const auto heldHere = [this](const QString& uid) {
        return std::any_of(m_images.begin(), m_images.end(),
                           [&](const std::unique_ptr<DicomObject>& local) { return local->sopInstanceUid == uid; });
    };
    // With A held here and A, B and C found, a series request takes B and C, while an IMAGE
    // request for B takes only B.
    for (std::unique_ptr<DicomObject>& object : found.objects) {
        if (heldHere(object->sopInstanceUid)
            || (level == QueryRetrieveLevel::Image && !uids.contains(object->sopInstanceUid)))
            continue;
        m_regionalImages.push_back(std::move(object));
    }
}

void RetrieveSender::retrieveRegionalImages()
{
    logDebug() << "IGetMoveHandler: Retrieving images from regional pacs for C-MOVE";
    QElapsedTimer clock;
    clock.start();
    // The archive answers a Study Root C-MOVE at the IMAGE level for one series at a time.
    QHash<QString, QStringList> bySeries;
    QHash<QString, QString> studyOfSeries;
    for (const std::unique_ptr<DicomObject>& object : m_regionalImages) {
        // Registered before the C-MOVE below is sent, because the objects arrive through the store
        // pipeline while that move runs and must be known as relayed by then.
        m_regional.retrieved->add(object->sopInstanceUid);
        // Objects without a series record gather under the empty key and share one request.
        const QString seriesUid = object->series ? object->series->seriesInstanceUid : QString();
        bySeries[seriesUid] << object->sopInstanceUid;
        if (object->series && object->series->study)
            studyOfSeries[seriesUid] = object->series->study->studyInstanceUid;
    }
    const AETitle peer = RegionalArchiveSettings::instance()->peerRecord();
    int failed = 0;
    bool moved = true;
    for (auto it = bySeries.constBegin(); it != bySeries.constEnd(); ++it) {
        DcmDataset request;
        request.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
        request.putAndInsertString(DCM_StudyInstanceUID, studyOfSeries.value(it.key()).toLatin1().constData());
        request.putAndInsertString(DCM_SeriesInstanceUID, it.key().toLatin1().constData());
        request.putAndInsertString(DCM_SOPInstanceUID, it.value().join(QLatin1Char('\\')).toLocal8Bit().constData());
        int seriesFailed = 0;
        // A failed series does not stop the loop, so the remaining series are still asked for. If
        // the move fails without a failure count, the whole series is assumed lost: 12 objects
        // with a count of 0 add 12, with a count of 3 they add 3. The sum serves only the trace
        // line.
        if (m_regional.move(peer, request, seriesFailed).bad()) {
            moved = false;
            failed += seriesFailed > 0 ? seriesFailed : it.value().size();
        } else {
            failed += seriesFailed;
        }
    }
    if (!moved) {
        logWarn(LogModuleTag::DicomCore) << "IGetMoveHandler: C-Move: Retrieving images from the regional PACS failed";
        logTrace(LogModuleTag::DicomCore)
            << "IGetMoveHandler: Loading image from regional pacs via C-MOVE failed (failed " << failed << " out of "
            << m_regionalImages.size() << ")";
        // m_regionalImages is left as it is, so objects that did not arrive still belong to the
        // sequence and have to be counted like the others.
        return;
    }
    logTrace(LogModuleTag::DicomCore) << "IGetMoveHandler: Loading image from regional pacs via C-MOVE time: "
                                      << clock.elapsed();
}

// There is no identifier here, so only the index is searched and the regional archive is not
// asked.
bool RetrieveSender::findImagesById(int level, int id)
{
    return takeImages(addLocalImages([level, id] {
        SqlConnection connection;
        return DicomObjectsDAO::selectById(connection, level, id);
    }()));
}

// An empty selection is still a success here; takeImages is what turns "no images" into false.
bool RetrieveSender::addLocalImages(DbResult<RecordList<DicomObject>> selected)
{
    if (!selected) {
        logError(LogModuleTag::DicomCore) << "IGetMoveHandler: Finding images failed: " << selected.error().text();
        return false;
    }
    for (std::unique_ptr<DicomObject>& image : *selected)
        m_images.push_back(std::move(image));
    return true;
}

bool RetrieveSender::takeImages(bool found)
{
    m_current = -1;
    if (!found)
        return false;
    // Set from both lists at once, so this must run after the relayed objects have been added;
    // images appended later would not be in the count.
    m_counts.remaining = imageCount();
    if (m_counts.remaining == 0) {
        logDebug(LogModuleTag::DicomCore) << "IGetMoveHandler: Images not found";
        return false;
    }
    return true;
}

// With three images m_current goes from -1 to 0, 1 and 2, and the fourth call returns null. The
// test of remaining also ends the walk once everything has been counted.
const DicomObject* RetrieveSender::nextImage()
{
    if (m_counts.remaining < 1 || m_current + 1 >= imageCount())
        return nullptr;
    return imageAt(++m_current);
}

const DicomObject* RetrieveSender::imageAt(int position) const
{
    const int local = static_cast<int>(m_images.size());
    // With three local and two relayed images, position 4 is m_regionalImages[1]. The position
    // must lie between 0 and imageCount() - 1, as it is not checked here.
    return position < local ? m_images[position].get() : m_regionalImages[position - local].get();
}

QString RetrieveSender::filePathAt(int position, const DicomObject& object) const
{
    if (position < static_cast<int>(m_images.size()))
        return object.filePath();
    return m_regional.retrieved->path(object.sopInstanceUid);
}

RetrieveSender::UpcomingImage RetrieveSender::upcomingImage() const
{
    // Looks ahead without moving m_current. Object and path are resolved here, on the handler's
    // thread, so that loadImageFile can be given them on another one.
    const int next = m_current + 1;
    if (m_counts.remaining < 1 || next >= imageCount())
        return {};
    const DicomObject* object = imageAt(next);
    return {object, filePathAt(next, *object)};
}

bool RetrieveSender::loadImage(const DicomObject& object, LoadedImage& image, const char* logPrefix) const
{
    // currentFilePath goes by m_current, not by the object, so the object has to be the one
    // nextImage returned last; another could get the path rule of the wrong list.
    return loadImageFile(object, currentFilePath(object), image, logPrefix);
}

bool RetrieveSender::loadImageFile(const DicomObject& object, const QString& path, LoadedImage& image,
                                   const char* logPrefix)
{
    // Taken before the file is opened, and kept in the image so that the hold lasts as long as the
    // data read under it.
    std::optional<InflationGrant::Hold> inflation = InflationGrant::take(path, object.sopInstanceUid);
    if (!inflation) {
        logWarn(LogModuleTag::DicomCore) << logPrefix << "no room to read " << object.sopInstanceUid;
        return false;
    }
    image.inflation = std::move(*inflation);
    // EXS_Unknown lets DCMTK detect the transfer syntax. Values over the read limit stay in the
    // file, which must therefore remain in place until the image has been sent.
    const OFCondition loaded = QFileInfo::exists(path)
        ? image.file.loadFile(path.toLocal8Bit().constData(), EXS_Unknown, EGL_noChange, iGetMoveMaxReadLength)
        : OFCondition(EC_InvalidFilename);
    // A conversion, if the peer needs one, is granted later, beside what the file holds.
    InflationGrant::passGate();
    if (loaded.bad()) {
        logWarn(LogModuleTag::DicomCore) << logPrefix << "cannot read " << object.sopInstanceUid << " from '" << path
                                         << "': " << loaded.text();
        return false;
    }
    char sopClass[sizeof(DIC_UI)] = {};
    char sopInstance[sizeof(DIC_UI)] = {};
    // Taken from the data set rather than the file meta header or the index record, so the UIDs
    // are those of the content being sent.
    if (!DU_findSOPClassAndInstanceInDataSet(image.file.getDataset(), sopClass, sizeof(sopClass), sopInstance,
                                             sizeof(sopInstance))) {
        logWarn(LogModuleTag::DicomCore) << logPrefix << path << " names no SOP class or instance";
        return false;
    }
    image.sopClassUid = sopClass;
    image.sopInstanceUid = sopInstance;
    return true;
}

// Status 0x0000 counts as completed, 0xB007 as a warning and 0xA700 as failed. A warning still
// returns Sent because the peer answered for an image that went out, which earns a pending
// response.
RetrieveSender::SendResult RetrieveSender::countStoreStatus(const DicomObject& object, std::uint16_t status)
{
    if (status == STATUS_Success) {
        countCompleted();
        return SendResult::Sent;
    }
    if (DICOM_WARNING_STATUS(status)) {
        countWarning();
        return SendResult::Sent;
    }
    countFailed(object);
    return SendResult::Failed;
}

void RetrieveSender::countCompleted()
{
    --m_counts.remaining;
    ++m_counts.completed;
}

void RetrieveSender::countWarning()
{
    --m_counts.remaining;
    ++m_counts.warning;
}

void RetrieveSender::countFailed(const DicomObject& object)
{
    --m_counts.remaining;
    ++m_counts.failed;
    // Grows together with the failed count; finalResponse sends this list to the requester.
    m_failedSopInstanceUids << object.sopInstanceUid;
}

void RetrieveSender::failTheRest()
{
    // Starts at the image taken last, which must not have been counted yet, or it would count
    // twice. With five images, m_current at 2 and two counted, positions 2 to 4 fail and remaining
    // goes from 3 to 0. The max covers a call made before the first image.
    for (int i = std::max(m_current, 0); i < imageCount(); ++i)
        countFailed(*imageAt(i));
    m_current = imageCount() - 1;
}

void RetrieveSender::form(DcmDataset* identifier)
{
    Response refusal = statusOnly(DimseStatus::IdentifierDoesNotMatchSopClass);
    refusal.errorComment = keyHoldingNul(identifier);
    if (!refusal.errorComment.isEmpty()) {
        m_refusal = refusal;
        return;
    }
    const int level = queryRetrieveLevel(identifier);
    // Whatever made the preparation return false, the requester gets this one status without a
    // comment.
    if (!prepareForRequest(level, requestedUids(level, identifier), identifier))
        m_refusal = statusOnly(DimseStatus::UnableToProcess);
}

RetrieveSender::Response RetrieveSender::respond(bool cancelled, int responseCount)
{
    if (cancelled)
        return cancelResponse();
    if (responseCount == 1 && m_refusal)
        return *m_refusal;
    SendResult result = sendNext();
    // Failed images get no pending response of their own. If image 1 was sent, 2 and 3 fail and 4
    // goes out, this one callback reports 2 completed and 2 failed. A cancel stops the loop before
    // another image is tried.
    while (result == SendResult::Failed && !cancelRequested())
        result = sendNext();
    // Tested before the cancel, so a cancel noticed when nothing was left to send still ends in
    // the ordinary final response.
    if (result == SendResult::Finished)
        return finalResponse();
    if (cancelRequested())
        return cancelResponse();
    Response response = statusOnly(DimseStatus::Pending);
    response.withCounts = true;
    response.counts = m_counts;
    return response;
}

RetrieveSender::Response RetrieveSender::finalResponse() const
{
    if (m_counts.failed == 0 && m_counts.warning == 0)
        return statusOnly(DimseStatus::Success);
    // Three failures out of three give SubOperationsAllFailed. Two completed and one failed, or
    // warnings without any failure, give SubOperationsWithFailures.
    const bool noneSucceeded = m_counts.completed == 0 && m_counts.warning == 0;
    Response response
        = statusOnly(noneSucceeded ? DimseStatus::SubOperationsAllFailed : DimseStatus::SubOperationsWithFailures);
    response.withCounts = true;
    response.counts = m_counts;
    response.failedSopInstanceUids = m_failedSopInstanceUids;
    return response;
}

RetrieveSender::Response RetrieveSender::cancelResponse() const
{
    Response response = statusOnly(DimseStatus::Cancel);
    response.withCounts = true;
    response.counts = m_counts;
    return response;
}

void RetrieveSender::endOnFailedFrame(DcmDataset& dataset, T_ASC_Association* association)
{
    StreamedPixelData* pixels = StreamedPixelData::of(dataset);
    if (pixels == nullptr)
        return;
    const DcmNativeSocketType socket = Dicom::PeerSocket::of(association);
    // Captures the socket by value, so the callback does not touch the association. shutdown()
    // ends the traffic both ways but leaves the descriptor open for its owner to close.
    pixels->setOnFailure([socket] { ::shutdown(socket, SHUT_RDWR); });
}
