/*
 * Sends the images found for a C-GET back to the requester as C-STORE requests on the association
 * the C-GET came in on, one image for each sendNext() call. One of the prepare methods has to find
 * the images first. An image is loaded, matched to an accepted presentation context, converted if
 * that context's transfer syntax calls for it, then sent, and the response status is counted. The
 * conversion methods return a reason when they fail and nothing when the image is ready, with
 * conversion of the whole object as the fallback. A failure usually costs one object, but a cut
 * stream or a server stop fails the rest.
 */
#include "dimse/handlers/CGetSender.h"

#include "core/PeerBytes.h"
#include "core/PeerPace.h"
#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/codec/PixelAdmission.h"
#include "dicom/codec/TransferSyntaxConversion.h"
#include "dimse/PeerSocket.h"
#include "settings/ServicesSettings.h"

#include <memory>
#include <optional>
#include <utility>

#include <sys/socket.h>

namespace {

// The C-STOREs run against the usual direction, so the requester must have negotiated the SCP role
// for the context. One accepted with the default role leaves the requester an SCU only and can't
// be used here.
bool takesOurStores(const T_ASC_PresentationContext& context)
{
    return context.resultReason == ASC_P_ACCEPTANCE
        && (context.acceptedRole == ASC_SC_ROLE_SCP || context.acceptedRole == ASC_SC_ROLE_SCUSCP);
}

}

// The association is borrowed and must outlive this object. The C-GET's message ID is kept so that
// recordCancel() can tell a cancel of this request from one of another.
CGetSender::CGetSender(T_ASC_Association* association, DIC_US getMessageId, Dicom::ConnectionCancel& stop)
    : m_association(association), m_getMessageId(getMessageId), m_stop(stop), m_watched(stop.watch(association))
{
}

CGetSender::~CGetSender()
{
    // Hands back what watch() returned, so the association is watched exactly as long as this
    // sender exists.
    m_stop.unwatch(m_watched);
}

bool CGetSender::prepareForId(int level, int id)
{
    return findImagesById(level, id);
}

bool CGetSender::prepareForRequest(int level, const QStringList& uids, DcmDataset* identifier)
{
    return findImagesForRequest(level, uids, identifier);
}

// Finished comes back when no image is left, and also from streamCut() and storeFailed() once they
// have failed the rest. Failed concerns a single object, and the next call goes on with the one
// after it.
RetrieveSender::SendResult CGetSender::sendNext()
{
    const DicomObject* object = nextImage();
    if (object == nullptr)
        return SendResult::Finished;
    logTrace(LogModuleTag::DicomCore) << " Sending image " << position() << " from " << imageCount() << " via C-GET";
    return sendImage(*object);
}

RetrieveSender::SendResult CGetSender::sendImage(const DicomObject& object)
{
    LoadedImage image;
    if (!loadImage(object, image, " C-Get: "))
        return failed(object, QStringLiteral("its file cannot be read"));
    // Chosen before any conversion, by the syntax the file was read in, so that a context taking
    // the object as it is stored wins over one that needs a conversion.
    const StoreContext context = storeContextFor(image.sopClassUid, image.file.getDataset()->getOriginalXfer());
    // Presentation context IDs are odd numbers from 1 to 255, so 0 can stand for no match.
    if (context.id == 0)
        return failed(object, QStringLiteral("the requester accepted no context for its SOP class in the SCP role"));
    // Lives until this method returns, so pixels converted in memory stay accounted for during the
    // whole send.
    PixelMemory::Lease held;
    if (const std::optional<QString> reason = convertedFailure(image, context.transferSyntax, object, held))
        return failed(object, *reason);
    // Taken only after the conversion, which may have set image.streamed or worked through
    // image.decoded.
    DcmDataset& dataset = image.dataset();
    endOnFailedFrame(dataset, m_association);

    T_DIMSE_C_StoreRQ request{};
    request.MessageID = m_association->nextMsgID++;
    OFStandard::strlcpy(request.AffectedSOPClassUID, image.sopClassUid.c_str(), sizeof(request.AffectedSOPClassUID));
    OFStandard::strlcpy(request.AffectedSOPInstanceUID, image.sopInstanceUid.c_str(),
                        sizeof(request.AffectedSOPInstanceUID));
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_LOW;
    T_DIMSE_C_StoreRSP response{};
    DcmDataset* statusDetail = nullptr;
    // Without this, a C-CANCEL read in place of the response would fail this object and leave its
    // response to be taken for the next one's.
    T_DIMSE_DetectedCancelParameters cancel{};
    // In blocking mode the timeout of 0 is not used, so this call sets no time limit of its own on
    // the response.
    const OFCondition stored = DIMSE_storeUser(m_association, context.id, &request, nullptr, &dataset, nullptr, nullptr,
                                               DIMSE_BLOCKING, 0, &response, &statusDetail, &cancel);
    // The status detail is allocated by DIMSE_storeUser and left to the caller; owning it here
    // frees it on every return below.
    const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
    // Done before the result is looked at, so that a cancel is noted even when the store itself
    // failed.
    recordCancel(cancel);
    // Must come before the general failure: storeFailed() may let the next image follow on the
    // same association, which a partly sent data set rules out.
    if (stored.bad() && image.streamed)
        return streamCut(object, stored);
    if (stored.bad())
        return storeFailed(object, stored);
    const SendResult result = countStoreStatus(object, response.DimseStatus);
    // The store itself worked here and the association stays usable; only the status counts as a
    // failure. It is logged in hexadecimal, so 42752 appears as 0xa700.
    if (result == SendResult::Failed)
        logWarn(LogModuleTag::DicomCore) << " C-Get: the requester refused " << object.sopInstanceUid
                                         << " with status 0x" << QString::number(response.DimseStatus, 16);
    return result;
}

// Nothing is returned when the image can be sent in the target syntax, otherwise the reason for
// the log. The lease in held is filled only if the object ends up converted whole.
std::optional<QString> CGetSender::convertedFailure(LoadedImage& image, E_TransferSyntax target,
                                                    const DicomObject& object, PixelMemory::Lease& held) const
{
    const QString targetUid = QLatin1String(DcmXfer(target).getXferID());
    switch (ObjectTranscoding::pathOf(image.file, targetUid)) {
    case ObjectTranscoding::Path::AsStored:
        return std::nullopt;
    case ObjectTranscoding::Path::Streamed:
        return streamedFailure(image, targetUid, object, held);
    case ObjectTranscoding::Path::FrameByFrame:
    case ObjectTranscoding::Path::Whole:
        break;
    }
    // Only a file written for the requester is charged to its address.
    return convertedInFileFailure(image, target, object, held, requesterCharge());
}

std::optional<QString> CGetSender::streamedFailure(LoadedImage& image, const QString& targetUid,
                                                   const DicomObject& object, PixelMemory::Lease& held) const
{
    ObjectTranscoding::Streamed streamed
        = ObjectTranscoding::streamFrameByFrame(image.file, targetUid, object.sopInstanceUid);
    if (streamed.change == ObjectTranscoding::Change::Converted) {
        // Besides keeping the file for the send, this makes sendImage() treat a failed store as a
        // cut stream and abort the association.
        image.streamed = std::move(streamed.file);
        return std::nullopt;
    }
    // Only Failed is worth a second attempt as a whole; any other outcome but Converted is final
    // for this object.
    if (streamed.change != ObjectTranscoding::Change::Failed)
        return QStringLiteral("its pixels are not decoded (see above)");
    // What fails only frame by frame is converted whole, as it was before frames were converted alone.
    return convertedWholeFailure(image, DcmXfer(targetUid.toLatin1().constData()).getXfer(), object, held,
                                 requesterCharge());
}

std::optional<QString> CGetSender::convertedInFileFailure(LoadedImage& image, E_TransferSyntax target,
                                                          const DicomObject& object, PixelMemory::Lease& held,
                                                          RoomHolding&& charge)
{
    // Refused and Unreadable end the attempt with a reason, while Failed and NotApplicable leave
    // the switch for the whole conversion below.
    switch (image.decoded.decode(image.file, target, object.sopInstanceUid, std::move(charge))) {
    case DecodedImageFile::Outcome::Decoded:
        return std::nullopt;
    case DecodedImageFile::Outcome::Refused:
        return QStringLiteral("its pixels are not decoded (see above)");
    case DecodedImageFile::Outcome::Unreadable:
        return QStringLiteral("it cannot be converted frame by frame (see above)");
    case DecodedImageFile::Outcome::Failed:
        // What fails only frame by frame (a spool file refused, a ratio not found) is converted
        // whole, as it was before frames were converted alone.
    case DecodedImageFile::Outcome::NotApplicable:
        break;
    }
    return convertedWholeFailure(image, target, object, held, std::move(charge));
}

// Works in a fixed order: memory is admitted first, the data set is converted in place within that
// grant, and the result is then put into a file if possible.
std::optional<QString> CGetSender::convertedWholeFailure(LoadedImage& image, E_TransferSyntax target,
                                                         const DicomObject& object, PixelMemory::Lease& held,
                                                         RoomHolding&& charge)
{
    const QString targetUid = QLatin1String(DcmXfer(target).getXferID());
    PixelAdmission::Admitted admitted = PixelAdmission::conversion(image.file, targetUid, object.sopInstanceUid);
    if (!admitted)
        return QStringLiteral("its pixels are not decoded (see above)");
    // Moved to the caller's variable because the converted pixels may have to outlive this method,
    // until they are sent.
    held = std::move(*admitted.lease);
    OFCondition converted;
    // Checked before the conversion's own result: converted starts out as a good condition and
    // would say nothing about a grant that was exceeded.
    if (!PixelAdmission::within(held, object.sopInstanceUid, [&] {
            converted = TransferSyntaxConversion::convert(*image.file.getDataset(), target);
        }))
        return QStringLiteral("its decoding needed more than its grant (see above)");
    if (converted.bad())
        return QStringLiteral("it cannot be converted to %1: %2")
            .arg(QLatin1String(DcmXfer(target).getXferName()), QLatin1String(converted.text()));
    // Sent from its file at the requester's pace, the decoded pixels go back first; where no file
    // can be written, from memory, holding them.
    switch (image.decoded.store(image.file, object.sopInstanceUid, std::move(charge))) {
    case DecodedImageFile::Outcome::Decoded:
        held = PixelMemory::Lease();
        return std::nullopt;
    case DecodedImageFile::Outcome::Refused:
        return QStringLiteral("its pixels are not decoded (see above)");
    case DecodedImageFile::Outcome::Unreadable:
        return QStringLiteral("its converted file cannot be read back (see above)");
    case DecodedImageFile::Outcome::Failed:
    case DecodedImageFile::Outcome::NotApplicable:
        break;
    }
    return std::nullopt;
}

RoomHolding CGetSender::requesterCharge() const
{
    const DcmNativeSocketType socket = Dicom::PeerSocket::of(m_association);
    // The callback captures the socket by value and so needs neither this object nor the
    // association. It shuts the connection down without closing it: the descriptor stays with the
    // association, and its number can't be reused meanwhile.
    return RoomHolding(PeerBytes::fittedTo(ServicesSettings::instance()->temporaryFolder()),
                       Dicom::PeerSocket::host(socket),
                       PeerPace::giveWayWhenStalled(socket, PeerPace::Side::Reads,
                                                    QStringLiteral("A C-GET's converted object"), [socket] {
                                                        ::shutdown(socket, SHUT_RDWR);
                                                        return true;
                                                    }));
}

// The first usable context is kept as a fallback, and one with the stored syntax replaces it and
// ends the search. With context 1 in Explicit VR Little Endian and 3 in JPEG Baseline, a JPEG
// Baseline file gets 3, while an RLE file gets 1 and has to be converted.
CGetSender::StoreContext CGetSender::storeContextFor(const std::string& sopClassUid, E_TransferSyntax stored) const
{
    StoreContext found;
    const int count = ASC_countPresentationContexts(m_association->params);
    for (int i = 0; i < count; ++i) {
        T_ASC_PresentationContext context;
        // The context is uninitialized until the call succeeds, so its failure has to be tested
        // first. The index i is a position in the list, not a context ID.
        if (ASC_getPresentationContext(m_association->params, i, &context).bad() || !takesOurStores(context)
            || sopClassUid != context.abstractSyntax)
            continue;
        const E_TransferSyntax syntax = DcmXfer(context.acceptedTransferSyntax).getXfer();
        if (found.id == 0 || syntax == stored)
            found = StoreContext{context.presentationContextID, syntax};
        if (syntax == stored)
            break;
    }
    return found;
}

// For failures that leave the association usable: the object is logged and counted, and the
// following ones can still be sent.
RetrieveSender::SendResult CGetSender::failed(const DicomObject& object, const QString& reason)
{
    logWarn(LogModuleTag::DicomCore) << " C-Get: " << object.sopInstanceUid << " is not sent: " << reason;
    countFailed(object);
    return SendResult::Failed;
}

RetrieveSender::SendResult CGetSender::streamCut(const DicomObject& object, const OFCondition& stored)
{
    // The data set may have ended part way: what the association carries next would be read as
    // its rest.
    logWarn(LogModuleTag::DicomCore) << " C-Get: " << object.sopInstanceUid << " was not sent whole (" << stored.text()
                                     << "); the association is aborted and the rest fails";
    ASC_abortAssociation(m_association);
    failTheRest();
    // Finished rather than Failed, so that no further image is tried on the aborted association.
    return SendResult::Finished;
}

RetrieveSender::SendResult CGetSender::storeFailed(const DicomObject& object, const OFCondition& stored)
{
    // Without a server stop, the failure is put down to this object alone. This is the server's
    // own stop, separate from the requester's C-CANCEL, which recordCancel() notes.
    if (!m_stop.cancelled())
        return failed(object, QStringLiteral("the C-STORE failed: %1").arg(QLatin1String(stored.text())));
    logInfo(LogModuleTag::DicomCore) << " C-Get: the server stops at image " << position() << " from " << imageCount()
                                     << "; the rest fails";
    failTheRest();
    return SendResult::Finished;
}

void CGetSender::recordCancel(const T_DIMSE_DetectedCancelParameters& cancel)
{
    if (!cancel.cancelEncountered)
        return;
    // A cancel names the message it is meant for: if this C-GET is message 5, a cancel for 5 is
    // obeyed and one for 7 is only logged.
    if (cancel.req.MessageIDBeingRespondedTo != m_getMessageId) {
        logWarn(LogModuleTag::DicomCore) << " C-Get: a C-CANCEL for message " << cancel.req.MessageIDBeingRespondedTo
                                         << " is ignored; this C-GET is message " << m_getMessageId;
        return;
    }
    logInfo(LogModuleTag::DicomCore) << " C-Get: the requester cancelled; nothing more is sent";
    // Only a flag: the store during which the cancel arrived still has its own result counted by
    // sendImage().
    m_cancelRequested = true;
}
