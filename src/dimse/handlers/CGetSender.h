#pragma once

#include "core/PixelMemory.h"
#include "core/RoomHolding.h"
#include "dimse/ConnectionCancel.h"
#include "dimse/handlers/RetrieveSender.h"

#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>

#include <optional>

// Sends the objects of one C-GET back to the requester as C-STORE sub-operations on the
// requesting association itself. Each object goes on a context the requester accepted for its
// SOP class in the SCP role, in that context's transfer syntax (converted when needed); an object
// without such a context, one that cannot be read or converted, and one the requester refuses
// count as failed and the retrieval goes on. The requester's C-CANCEL may come while a C-STORE
// response is awaited: it is recorded, the response is still read, and nothing more is sent.
// A stop of the server ends the wait for a C-STORE response at once, whatever the requester does:
// what is left fails, and the association ends.
class CGetSender : public RetrieveSender {
public:
    // The association stays its owner's; the message ID is the C-GET request's, which its
    // C-CANCEL names. The stop's cancel watches the association while the handler lives.
    CGetSender(T_ASC_Association* association, DIC_US getMessageId, Dicom::ConnectionCancel& stop);
    ~CGetSender() override;

    bool prepareForId(int level, int id) override;
    bool prepareForRequest(int level, const QStringList& uids, DcmDataset* identifier) override;
    SendResult sendNext() override;
    bool cancelRequested() const override { return m_cancelRequested; }

private:
    struct StoreContext {
        T_ASC_PresentationContextID id = 0;
        E_TransferSyntax transferSyntax = EXS_Unknown;
    };

    SendResult sendImage(const DicomObject& object);
    // The image in the target syntax, as every route decides (ObjectTranscoding::pathOf): as read
    // when it can be written in it; converted a frame at a time while it is sent into a native or
    // deflated syntax; else converted into a temporary file, frame by frame where it can be, else
    // whole (the decoded pixels `held` keeps counted where no file can be written). The reason it
    // is not, logged by the caller.
    std::optional<QString> convertedFailure(LoadedImage& image, E_TransferSyntax target, const DicomObject& object,
                                            PixelMemory::Lease& held) const;
    // Converted while it is sent; converted whole into a file where that fails.
    std::optional<QString> streamedFailure(LoadedImage& image, const QString& targetUid, const DicomObject& object,
                                           PixelMemory::Lease& held) const;
    // Converted into a temporary file whose bytes go into `charge`: frame by frame where it can be,
    // else whole.
    static std::optional<QString> convertedInFileFailure(LoadedImage& image, E_TransferSyntax target,
                                                         const DicomObject& object, PixelMemory::Lease& held,
                                                         RoomHolding&& charge);
    // Converted whole, then written into a temporary file whose bytes go into `charge`.
    static std::optional<QString> convertedWholeFailure(LoadedImage& image, E_TransferSyntax target,
                                                        const DicomObject& object, PixelMemory::Lease& held,
                                                        RoomHolding&& charge);
    // A holding of the requester's address in the bytes kept for peers: its file, read at the
    // requester's pace, gives way to an address holding less once the requester stalls (PeerPace),
    // the association ended.
    RoomHolding requesterCharge() const;
    // The requester's context for C-STOREs of the SOP class, preferring one in the stored transfer
    // syntax; id 0 when there is none.
    StoreContext storeContextFor(const std::string& sopClassUid, E_TransferSyntax stored) const;
    SendResult failed(const DicomObject& object, const QString& reason);
    // A C-STORE that failed, or that the stop ended: then nothing more is sent.
    SendResult storeFailed(const DicomObject& object, const OFCondition& stored);
    // A C-STORE of a data set converted while it was sent that failed part way.
    SendResult streamCut(const DicomObject& object, const OFCondition& stored);
    void recordCancel(const T_DIMSE_DetectedCancelParameters& cancel);

    T_ASC_Association* m_association;
    DIC_US m_getMessageId;
    bool m_cancelRequested = false;
    Dicom::ConnectionCancel& m_stop;
    int m_watched;
};
