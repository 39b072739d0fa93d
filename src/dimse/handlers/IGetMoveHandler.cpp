#include "dimse/handlers/IGetMoveHandler.h"

#include "dimse/DimseStatus.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "dicom/DatasetToAttributeMap.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/diutil.h"

#include <QFileInfo>

namespace {

// Elements longer than this are read from the file only while they are sent.
constexpr Uint32 maxReadLength = 4096;

DcmTagKey levelKey(int level)
{
    switch (level) {
    case QueryRetrieveLevel::Patient: return DCM_PatientID;
    case QueryRetrieveLevel::Study: return DCM_StudyInstanceUID;
    case QueryRetrieveLevel::Series: return DCM_SeriesInstanceUID;
    case QueryRetrieveLevel::Image: return DCM_SOPInstanceUID;
    default: return DcmTagKey();
    }
}

IGetMoveHandler::Response statusOnly(std::uint16_t status)
{
    IGetMoveHandler::Response response;
    response.status = status;
    return response;
}

}

QStringList IGetMoveHandler::requestedUids(int level, DcmDataset* identifier)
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

bool IGetMoveHandler::findImagesForRequest(int level, const QStringList& uids)
{
    logTrace(LogModuleTag::DicomCore) << "IGetMoveHandler: Request for " << level
                                      << " level uids: " << uids.join(QStringLiteral(", "));
    if (uids.isEmpty())
        return false;
    const bool found = level == QueryRetrieveLevel::Patient ? DicomObjectsDAO::selectByPatientIds(uids, m_images)
                                                            : DicomObjectsDAO::selectByUids(level, uids, m_images);
    return takeImages(found);
}

bool IGetMoveHandler::findImagesById(int level, int id)
{
    return takeImages(DicomObjectsDAO::selectById(level, id, m_images));
}

bool IGetMoveHandler::takeImages(bool found)
{
    m_current = -1;
    if (!found) {
        logError(LogModuleTag::DicomCore) << "IGetMoveHandler: Finding images failed";
        return false;
    }
    m_counts.remaining = imageCount();
    if (m_counts.remaining == 0) {
        logDebug(LogModuleTag::DicomCore) << "IGetMoveHandler: Images not found";
        return false;
    }
    return true;
}

const DicomObject* IGetMoveHandler::nextImage()
{
    if (m_counts.remaining < 1 || m_current + 1 >= imageCount())
        return nullptr;
    return m_images[++m_current].get();
}

bool IGetMoveHandler::loadImage(const DicomObject& object, LoadedImage& image, const char* logPrefix)
{
    const QString path = object.filePath();
    const OFCondition loaded = QFileInfo::exists(path)
        ? image.file.loadFile(path.toLocal8Bit().constData(), EXS_Unknown, EGL_noChange, maxReadLength)
        : OFCondition(EC_InvalidFilename);
    if (loaded.bad()) {
        logWarn(LogModuleTag::DicomCore) << logPrefix << "cannot read " << object.sopInstanceUid << " from '" << path
                                         << "': " << loaded.text();
        return false;
    }
    char sopClass[sizeof(DIC_UI)] = {};
    char sopInstance[sizeof(DIC_UI)] = {};
    if (!DU_findSOPClassAndInstanceInDataSet(image.file.getDataset(), sopClass, sizeof(sopClass), sopInstance,
                                             sizeof(sopInstance))) {
        logWarn(LogModuleTag::DicomCore) << logPrefix << path << " names no SOP class or instance";
        return false;
    }
    image.sopClassUid = sopClass;
    image.sopInstanceUid = sopInstance;
    return true;
}

IGetMoveHandler::SendResult IGetMoveHandler::countStoreStatus(const DicomObject& object, std::uint16_t status)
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

void IGetMoveHandler::countCompleted()
{
    --m_counts.remaining;
    ++m_counts.completed;
}

void IGetMoveHandler::countWarning()
{
    --m_counts.remaining;
    ++m_counts.warning;
}

void IGetMoveHandler::countFailed(const DicomObject& object)
{
    --m_counts.remaining;
    ++m_counts.failed;
    m_failedSopInstanceUids << object.sopInstanceUid;
}

void IGetMoveHandler::failTheRest()
{
    for (int i = std::max(m_current, 0); i < imageCount(); ++i)
        countFailed(*m_images[i]);
    m_current = imageCount() - 1;
}

IGetMoveHandler::Response IGetMoveHandler::respond(bool cancelled, int responseCount, DcmDataset* identifier)
{
    if (cancelled) {
        Response response = statusOnly(DimseStatus::Cancel);
        response.withCounts = true;
        response.counts = m_counts;
        return response;
    }
    if (responseCount == 1) {
        const int level = queryRetrieveLevel(identifier);
        if (!prepareForRequest(level, requestedUids(level, identifier), identifier))
            return statusOnly(DimseStatus::UnableToProcess);
    }
    SendResult result = sendNext();
    while (result == SendResult::Failed)
        result = sendNext();
    if (result == SendResult::Finished)
        return finalResponse();
    Response response = statusOnly(DimseStatus::Pending);
    response.withCounts = true;
    response.counts = m_counts;
    return response;
}

IGetMoveHandler::Response IGetMoveHandler::finalResponse() const
{
    if (m_counts.failed == 0 && m_counts.warning == 0)
        return statusOnly(DimseStatus::Success);
    const bool noneSucceeded = m_counts.completed == 0 && m_counts.warning == 0;
    Response response =
        statusOnly(noneSucceeded ? DimseStatus::SubOperationsAllFailed : DimseStatus::SubOperationsWithFailures);
    response.withCounts = true;
    response.counts = m_counts;
    response.failedSopInstanceUids = m_failedSopInstanceUids;
    return response;
}
