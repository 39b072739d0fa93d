/*
 * Sends single objects to the regional archive and translates what happens into upload status
 * codes. send() takes an association from the pool that fits the dataset's transfer syntax, checks
 * that the object's class was accepted, stores the object and then returns, closes or aborts the
 * association. An answer from the archive is judged by statusFromResponse(), a failed exchange by
 * statusFromCondition(). commit() is a separate step that asks for storage commitment of
 * instances.
 */
#include "exchange/RegionalArchiveUpload.h"

#include "core/logging/LogStream.h"
#include "db/SeriesDAO.h"
#include "dicom/records/DicomObject.h"
#include "dimse/AssociationUser.h"
#include "dimse/DicomAssociationPool.h"
#include "exchange/StorageCommitmentSCU.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/dimse.h"

#include <algorithm>
#include <memory>

namespace RegionalArchiveUpload {
namespace {

constexpr int regionalArchiveUploadMaxAeTitleLength = 16;
constexpr Uint16 moveOriginatorMessageId = 1;
constexpr int regionalArchiveUploadMillisecondsPerSecond = 1000;

// The upload status of the archive's answer to a C-STORE.
int statusFromResponse(Uint16 status)
{
    if (status == STATUS_Success)
        return SeriesUploadStatus::Uploaded;
    // The low bits only carry detail, so whole ranges are compared: 0xA702 masks to 0xA700 and
    // means out of resources, 0xC123 masks to 0xC000 and means an object error. A code outside
    // these ranges, such as 0x0122, is a plain failure.
    const Uint16 high = status & 0xFF00;
    if (high == 0xA700)
        return SeriesUploadStatus::OutOfResources;
    if (high == 0xA900 || (status & 0xF000) == 0xC000)
        return SeriesUploadStatus::ObjectError;
    return SeriesUploadStatus::Failed;
}

std::string datasetString(DcmDataset& dataset, const DcmTagKey& tag)
{
    // A missing element is no error here: the result is then the empty string.
    OFString value;
    dataset.findAndGetOFString(tag, value);
    return value.c_str();
}

QString regionalArchiveUploadConditionText(const OFCondition& condition)
{
    return QStringLiteral(" condition:%1 code:%2 module:%3")
        .arg(QString::fromLatin1(condition.text()))
        .arg(condition.code())
        .arg(condition.module());
}

}  // namespace

bool stopping()
{
    return AssociationUser::allCancelled();
}

int statusFromCondition(const OFCondition& condition)
{
    // Condition codes are unique only within their module, so the codes below mean something only
    // for dcmnet. A good condition also gives Failed, which covers an exchange that ended without
    // a status.
    if (condition.good() || condition.module() != OFM_dcmnet)
        return SeriesUploadStatus::Failed;
    switch (condition.code()) {
    case DULC_ASSOCIATIONREJECTED:
        return SeriesUploadStatus::AssociationRejected;
    // These four concern the connection rather than the object, so a later attempt may succeed.
    case DIMSEC_SENDFAILED:
    case DULC_TCPINITERROR:
    case DULC_TCPIOERROR:
    case DULC_PEERABORTEDASSOCIATION:
        return SeriesUploadStatus::FailedTransientNetwork;
    default:
        return SeriesUploadStatus::Failed;
    }
}

int send(DicomAssociationPool& pool, const DicomObject& object, DcmFileFormat& file)
{
    DcmDataset& dataset = *file.getDataset();
    const std::string sopClass = datasetString(dataset, DCM_SOPClassUID);
    const E_TransferSyntax syntax = dataset.getCurrentXfer();
    // The dataset is sent as it is, without conversion, so the association has to suit its current
    // transfer syntax.
    DicomAssociationPool::Acquired acquired = pool.getAssociation(syntax);
    logTrace(LogModuleTag::ServerCore) << "UploadDicomObjectCommand: association acquired";
    if (!acquired.association) {
        const int status = statusFromCondition(acquired.failure);
        logWarn(LogModuleTag::ServerCore)
            << "UploadDicomObjectCommand: Association is not available."
            << " Status:" << status << regionalArchiveUploadConditionText(acquired.failure);
        return status;
    }
    // From here on this function owns the association, and each way out has to end it or give it
    // back: close() without a usable context, abort() after a failed exchange,
    // releaseAssociation() after an answer.
    std::unique_ptr<AssociationUser> user = std::move(acquired.association);
    const QString syntaxName = QString::fromLatin1(DcmXfer(syntax).getXferName());
    // Presentation context IDs are odd numbers from 1 to 255, which leaves 0 free to mean that
    // none was accepted.
    if (user->association().acceptedContext(sopClass.c_str()) == 0) {
        logError(LogModuleTag::ServerCore)
            << "UploadDicomObjectCommand: No accepted presentation context."
            << " currentSopClass:" << QString::fromStdString(sopClass) << " xfer:" << syntaxName;
        user->close();
        return SeriesUploadStatus::NoAcceptedContext;
    }

    Dicom::OutgoingAssociation::StoreItem item;
    item.sopClassUid = sopClass;
    item.sopInstanceUid = datasetString(dataset, DCM_SOPInstanceUID);
    item.dataset = &dataset;
    // Whole seconds, rounded down, but never the 0 that would wait for ever.
    item.timeoutSeconds = std::max(
        1, RegionalArchiveSettings::instance()->uploadTimeout() / regionalArchiveUploadMillisecondsPerSecond);
    const QString ownTitle = ServicesSettings::instance()->aeTitle().left(regionalArchiveUploadMaxAeTitleLength);
    // Without a title of our own, the move originator fields keep their defaults.
    if (!ownTitle.isEmpty()) {
        item.moveOriginatorAeTitle = ownTitle.toStdString();
        item.moveOriginatorMessageId = moveOriginatorMessageId;
    }
    const Dicom::OutgoingAssociation::Outcome outcome = user->association().store(item);
    // A missing status counts as a failure as well, and the check protects the dereference further
    // down.
    if (outcome.condition.bad() || !outcome.status) {
        logError(LogModuleTag::ServerCore)
            << "UploadDicomObjectCommand: File send failed. Error: " << outcome.condition.text()
            << " code:" << outcome.condition.code() << " object:" << object.sopInstanceUid;
        // Not released: an archive that let the store time out is not waited on once more.
        user->association().abort();
        return statusFromCondition(outcome.condition);
    }
    const int status = statusFromResponse(*outcome.status);
    if (status != SeriesUploadStatus::Uploaded)
        logError(LogModuleTag::ServerCore)
            << "UploadDicomObjectCommand: File send failed. DIMSE status:" << *outcome.status;
    // A refusal is an answer too: the association still works, so it goes back to the pool for the
    // next object.
    pool.releaseAssociation(std::move(user));
    return status;
}

bool commit(StorageCommitmentTransactions& transactions, const QMap<QString, QString>& instances)
{
    StorageCommitmentSCU scu(RegionalArchiveSettings::instance()->peerRecord(), transactions);
    return scu.execute(instances).good();
}

}
