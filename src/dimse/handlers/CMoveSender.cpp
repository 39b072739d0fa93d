/*
 * Moves a list of images one per sendNext call: the image is read and converted by prepare, which
 * also settles its transfer syntax, and store then sends it over m_association, which openFor
 * reopens when that syntax changes. While an image is being stored, a callback prepares the
 * following one into m_readAhead, and the next takePrepared picks it up. Two members carry
 * failures from one image to the next: m_reachable fails what is left without another attempt, and
 * m_rejectedSyntaxes fails just the images bound to a refused syntax. One of the two prepareFor
 * methods has to find the images before the first sendNext.
 */
#include "dimse/handlers/CMoveSender.h"

#include "core/RoomHolding.h"
#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/StreamedPixelData.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "settings/RegionalArchiveSettings.h"

#include "dcmtk/dcmnet/dul.h"

#include <QFileInfo>

namespace {

// Objects up to this size are read whole ahead of their sending.
constexpr qint64 cMoveHandlerReadAheadBytes = 64 * 1024 * 1024;

// Conditions that mean the association itself is over, for which sendNext fails the rest instead
// of reconnecting. A timeout (DIMSE_NODATAAVAILABLE) is not among them: store aborts the
// association and fails that one object.
bool isDestinationGone(const OFCondition& condition)
{
    return condition == DIMSE_SENDFAILED || condition == DUL_PEERABORTEDASSOCIATION
        || condition == DUL_PEERREQUESTEDRELEASE || condition == DIMSE_READPDVFAILED || condition == DUL_NETWORKCLOSED;
}

// EXS_Unknown when the peer names none: DCMTK would read an empty UID as its internal Big Endian
// Implicit syntax.
E_TransferSyntax preferredSyntaxOf(const AETitle& peer)
{
    if (peer.preferredTransferSyntax.isEmpty())
        return EXS_Unknown;
    // A UID that DCMTK does not know gives EXS_Unknown too, so such a destination gets its objects
    // as stored.
    return DcmXfer(peer.preferredTransferSyntax.toLatin1().constData()).getXfer();
}

}

// The association is not opened here: the transfer syntax to propose is known once the first
// object is prepared.
CMoveSender::CMoveSender(const AETitle& destination, const Originator& originator)
    : m_destination(destination), m_preferredSyntax(preferredSyntaxOf(destination)), m_originator(originator)
{
}

bool CMoveSender::prepareForId(int level, int id)
{
    return prepared(findImagesById(level, id));
}

bool CMoveSender::prepareForRequest(int level, const QStringList& uids, DcmDataset* identifier)
{
    return prepared(findImagesForRequest(level, uids, identifier));
}

bool CMoveSender::prepared(bool found)
{
    if (!found)
        logError(LogModuleTag::DicomCore) << " C-Move: cannot load images";
    else
        logTrace(LogModuleTag::DicomCore) << " Count of images for C-MOVE: " << imageCount();
    return found;
}

RetrieveSender::SendResult CMoveSender::sendNext()
{
    const DicomObject* object = nextImage();
    if (object == nullptr) {
        logTrace(LogModuleTag::DicomCore) << " C-MOVE completed. Current status: EndOfStream";
        m_association.close();
        return SendResult::Finished;
    }
    logTrace(LogModuleTag::DicomCore) << " Sending image " << position() << " from " << imageCount() << " via C-MOVE";
    // One count per object, in step with the result returned; a warning has its own count but is
    // reported as Sent, since the destination kept the object.
    switch (sendImage(*object)) {
    case Delivery::Completed:
        countCompleted();
        return SendResult::Sent;
    case Delivery::Warning:
        countWarning();
        return SendResult::Sent;
    case Delivery::Failed:
        countFailed(*object);
        return SendResult::Failed;
    case Delivery::DestinationGone:
        // Not counted here, unlike the other outcomes: the code below fails what is left in one
        // step and finishes the move.
        break;
    }
    logError(LogModuleTag::DicomCore) << " C-Move: " << m_destination.title << " ended the association at image "
                                      << position() << " from " << imageCount() << "; the rest fails";
    m_association.close();
    failTheRest();
    return SendResult::Finished;
}

CMoveSender::Delivery CMoveSender::sendImage(const DicomObject& object)
{
    // Once a connection could not be opened, the remaining objects fail here, before their files
    // are read and without waiting for another connection attempt.
    if (!m_reachable)
        return Delivery::Failed;
    // Has to live until store returns: item.dataset points into it, and it holds the pixel lease
    // and the temporary or streamed file behind that data set.
    const std::unique_ptr<PreparedImage> prepared = takePrepared(object);
    if (!prepared->loaded)
        return Delivery::Failed;
    Dicom::OutgoingAssociation::StoreItem item;
    item.sopClassUid = prepared->image.sopClassUid;
    item.sopInstanceUid = prepared->image.sopInstanceUid;
    item.moveOriginatorAeTitle = m_originator.aeTitle.toStdString();
    item.moveOriginatorMessageId = m_originator.messageId;
    item.timeoutSeconds = AssociationUser::secondsRoundedUp(RegionalArchiveSettings::instance()->uploadTimeout());
    item.dataset = &prepared->image.dataset();
    return store(item, DcmXfer(prepared->transferSyntax).getXferID());
}

// Moving m_readAhead out empties it whether it matches or not, so an image read ahead for another
// object is freed instead of staying in memory. The match is by address, so the DicomObject
// entries must not move between the read-ahead and the sending.
std::unique_ptr<CMoveSender::PreparedImage> CMoveSender::takePrepared(const DicomObject& object)
{
    std::unique_ptr<PreparedImage> readAhead = std::move(m_readAhead);
    if (readAhead && readAhead->object == &object)
        return readAhead;
    return prepare(object, currentFilePath(object));
}

// Never returns null: a failure shows as loaded still being false, which sendImage turns into a
// failed object. An object that failed in the read-ahead is therefore not read a second time.
std::unique_ptr<CMoveSender::PreparedImage> CMoveSender::prepare(const DicomObject& object, const QString& path) const
{
    auto prepared = std::make_unique<PreparedImage>();
    prepared->object = &object;
    if (!loadImageFile(object, path, prepared->image, " C-Move: "))
        return prepared;
    DcmDataset& dataset = *prepared->image.file.getDataset();
    // Larger objects keep their large elements in the file until they are sent: two of them in
    // memory at once would cost more than their reading does.
    if (QFileInfo(path).size() <= cMoveHandlerReadAheadBytes) {
        // Brings in the values DCMTK left in the file, so that a read error shows here and not in
        // the middle of a C-STORE. The limit is 67,108,864 bytes, and a file of exactly that size
        // is still read whole.
        const OFCondition read = dataset.loadAllDataIntoMemory();
        if (read.bad()) {
            logWarn(LogModuleTag::DicomCore)
                << " C-Move: cannot read " << object.sopInstanceUid << " from '" << path << "': " << read.text();
            return prepared;
        }
    }
    // The conversion runs before any association is chosen, because its result decides the syntax
    // to propose: a refused conversion falls back to the stored one.
    prepared->transferSyntax = transferSyntaxFor(*prepared, object);
    prepared->loaded = prepared->transferSyntax != EXS_Unknown;
    return prepared;
}

// Runs inside store of the current object, after takePrepared has emptied m_readAhead, so at most
// two prepared objects exist at once. After the last image there is nothing to read and
// m_readAhead stays null; if store fails before its callback runs, takePrepared reads the next
// image itself.
void CMoveSender::readAhead()
{
    const UpcomingImage next = upcomingImage();
    if (next.object != nullptr)
        m_readAhead = prepare(*next.object, next.path);
}

E_TransferSyntax CMoveSender::transferSyntaxFor(PreparedImage& prepared, const DicomObject& object) const
{
    DcmDataset& dataset = *prepared.image.file.getDataset();
    const E_TransferSyntax stored = dataset.getOriginalXfer();
    if (m_preferredSyntax == EXS_Unknown || m_preferredSyntax == stored)
        return stored;
    const QString preferredUid = QLatin1String(DcmXfer(m_preferredSyntax).getXferID());
    switch (ObjectTranscoding::pathOf(prepared.image.file, preferredUid)) {
    case ObjectTranscoding::Path::AsStored:
        return m_preferredSyntax;
    case ObjectTranscoding::Path::Streamed:
        return streamedSyntax(prepared, object);
    case ObjectTranscoding::Path::FrameByFrame:
        break;
    case ObjectTranscoding::Path::Whole:
        return convertedWholeSyntax(prepared, object);
    }
    switch (prepared.image.decoded.decode(prepared.image.file, m_preferredSyntax, object.sopInstanceUid)) {
    case DecodedImageFile::Outcome::Decoded:
        return m_preferredSyntax;
    // Refused comes before the data set is reloaded from the temporary file, so the object can
    // still go as it was read.
    case DecodedImageFile::Outcome::Refused:
        return stored;
    // The failed reload has already replaced the contents of the DcmFileFormat, so there is no
    // stored version left to fall back on.
    case DecodedImageFile::Outcome::Unreadable:
        return EXS_Unknown;
    case DecodedImageFile::Outcome::Failed:
        // What fails only frame by frame is converted whole, as every route does.
    case DecodedImageFile::Outcome::NotApplicable:
        break;
    }
    return convertedWholeSyntax(prepared, object);
}

E_TransferSyntax CMoveSender::streamedSyntax(PreparedImage& prepared, const DicomObject& object) const
{
    ObjectTranscoding::Streamed streamed = ObjectTranscoding::streamFrameByFrame(
        prepared.image.file, QLatin1String(DcmXfer(m_preferredSyntax).getXferID()), object.sopInstanceUid);
    if (streamed.change == ObjectTranscoding::Change::Converted) {
        // The streamed file is kept with the image because its frames are converted during the
        // C-STORE, long after this method returns.
        prepared.image.streamed = std::move(streamed.file);
        return m_preferredSyntax;
    }
    // Neither converted nor failed means the pixels were turned down, and converting them whole is
    // not tried; only a failure goes on to that.
    if (streamed.change != ObjectTranscoding::Change::Failed)
        return prepared.image.file.getDataset()->getOriginalXfer();
    return convertedWholeSyntax(prepared, object);
}

E_TransferSyntax CMoveSender::convertedWholeSyntax(PreparedImage& prepared, const DicomObject& object) const
{
    DcmDataset& dataset = *prepared.image.file.getDataset();
    const E_TransferSyntax stored = dataset.getOriginalXfer();
    PixelAdmission::Admitted admitted = PixelAdmission::conversion(
        prepared.image.file, QLatin1String(DcmXfer(m_preferredSyntax).getXferID()), object.sopInstanceUid);
    if (!admitted)
        return stored;
    // Kept in the prepared image, not in a local, so that the decoded pixels stay counted until
    // they are written to a file or the image is destroyed.
    prepared.pixelLease = std::move(*admitted.lease);
    OFCondition converted;
    // The result of within is tested before `converted`: a default OFCondition is good, so on its
    // own it would pass for a successful conversion that never ran.
    if (!PixelAdmission::within(prepared.pixelLease, object.sopInstanceUid,
                                [&] { converted = TransferSyntaxConversion::convert(dataset, m_preferredSyntax); }))
        return stored;
    if (converted.good())
        return sentFromFile(prepared, object) ? m_preferredSyntax : EXS_Unknown;
    logWarn(LogModuleTag::DicomCore) << " C-Move: cannot change representation of " << object.sopInstanceUid << " to "
                                     << m_destination.preferredTransferSyntax
                                     << "; it goes in its stored transfer syntax. Error: " << converted.text();
    return stored;
}

// Sent at the destination's pace from a file, the decoded pixels go back first; where no file can
// be written, from memory, holding them.
bool CMoveSender::sentFromFile(PreparedImage& prepared, const DicomObject& object)
{
    switch (prepared.image.decoded.store(prepared.image.file, object.sopInstanceUid, RoomHolding())) {
    case DecodedImageFile::Outcome::Decoded:
        // The data set now reads its long values from the temporary file, so the pixels are out of
        // memory and their lease can go back before the sending starts.
        prepared.pixelLease = PixelMemory::Lease();
        return true;
    case DecodedImageFile::Outcome::Unreadable:
        return false;
    case DecodedImageFile::Outcome::Refused:
    case DecodedImageFile::Outcome::Failed:
    case DecodedImageFile::Outcome::NotApplicable:
        // In these cases store returned before reloading, so the converted data set is still in
        // memory; it is sent from there and pixelLease keeps counting it.
        break;
    }
    return true;
}

CMoveSender::Delivery CMoveSender::store(const Dicom::OutgoingAssociation::StoreItem& item,
                                         const std::string& transferSyntax)
{
    if (!openFor(transferSyntax))
        return Delivery::Failed;
    // Set after openFor, which may have replaced the association, and before the sending, during
    // which a frame can fail.
    endOnFailedFrame(*item.dataset, m_association.association().get());
    const Dicom::OutgoingAssociation::Outcome outcome
        = m_association.association().store(item, [this] { readAhead(); });
    // Looked at before the outcome: the connection ended by a failed frame could otherwise pass
    // for a destination that is gone, and the whole rest of the move would fail with this one
    // object.
    if (const StreamedPixelData* pixels = StreamedPixelData::of(*item.dataset); pixels && pixels->failed()) {
        // Its connection was ended part way: the next object goes on a new association.
        logWarn(LogModuleTag::DicomCore) << " C-Move: " << QString::fromStdString(item.sopInstanceUid)
                                         << " was not sent whole (a frame failed while it was sent); its association"
                                         << " to " << m_destination.title << " ended";
        m_association.association().abort();
        return Delivery::Failed;
    }
    if (isDestinationGone(outcome.condition))
        return Delivery::DestinationGone;
    if (outcome.condition.bad() || !outcome.status) {
        logWarn(LogModuleTag::DicomCore) << " C-Move: sending " << QString::fromStdString(item.sopInstanceUid) << " to "
                                         << m_destination.title << " failed. Text: " << outcome.condition.text();
        // A late answer would be taken for the next object's: that one goes on a new association.
        if (outcome.condition == DIMSE_NODATAAVAILABLE)
            m_association.association().abort();
        return Delivery::Failed;
    }
    if (*outcome.status == STATUS_Success)
        return Delivery::Completed;
    // For example, 0xB000 (data elements coerced) is a warning, while 0xA700 (out of resources) is
    // logged as refused and fails this object; the association stays open for the next one.
    if (DICOM_WARNING_STATUS(*outcome.status))
        return Delivery::Warning;
    logWarn(LogModuleTag::DicomCore) << " C-Move: " << m_destination.title << " refused "
                                     << QString::fromStdString(item.sopInstanceUid) << " with status 0x"
                                     << QString::number(*outcome.status, 16);
    return Delivery::Failed;
}

// An association serves one transfer syntax at a time. Objects in syntaxes A, A, B, A thus take
// three associations: the second object reuses the first one's, and the last needs A opened again.
bool CMoveSender::openFor(const std::string& transferSyntax)
{
    if (m_association.isConnected() && m_association.transferSyntax() == transferSyntax)
        return true;
    // Returns before the close below, so an open association in another syntax survives and can
    // serve the objects that follow.
    if (m_rejectedSyntaxes.count(transferSyntax) != 0)
        return false;
    logTrace(LogModuleTag::DicomCore) << " C-Move: rebuilding association";
    m_association.close();
    const OFCondition opened = m_association.connect(m_destination, transferSyntax);
    if (opened.good())
        return true;
    logError(LogModuleTag::DicomCore) << " C-Move: cannot open an association to " << m_destination.title << " at "
                                      << m_destination.address << ":" << m_destination.port << " proposing "
                                      << QString::fromStdString(transferSyntax) << ": " << opened.text();
    // A rejection is held against this syntax alone, as another may be accepted; any other error
    // marks the destination unreachable, and m_reachable is not set again for this move.
    if (opened == DUL_ASSOCIATIONREJECTED)
        m_rejectedSyntaxes.insert(transferSyntax);
    else
        m_reachable = false;
    return false;
}
