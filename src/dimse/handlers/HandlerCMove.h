#pragma once

#include "dimse/AssociationContext.h"
#include "dimse/RegionalArchive.h"

#include "dicom/records/AETitle.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QSharedPointer>
#include <QString>

#include <functional>

class RetrieveSender;

// The C-MOVE SCP of the storage service (Study Root; PATIENT level by Patient ID): the objects of the request
// go to the move destination, a known peer, as C-STORE sub-operations (CMoveSender), one pending
// response each. A destination (or requester) that is not a known peer gets 0xA801 and a
// destination that does not answer a C-ECHO 0xC000; the association goes on either way.
class HandlerCMove {
public:
    // The known DICOM peer of a title; null when none.
    using FindPeer = std::function<QSharedPointer<AETitle>(const QString& aeTitle)>;

    // Objects only the regional archive holds are relayed through the client, when one is given.
    explicit HandlerCMove(FindPeer findPeer, RegionalArchive regional = {});

    OFCondition handleMove(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

    // The provider callback; its data is a MoveContext, its sender formed before the first.
    static void moveCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_MoveRQ* request,
                             DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_MoveRSP* response,
                             DcmDataset** statusDetail, DcmDataset** responseIdentifiers);

    // What the callback works on: the sender of the objects, or the status that refuses the move.
    struct MoveContext {
        RetrieveSender* handler;
        std::uint16_t refusal;
    };

private:
    // The status that refuses the move before anything is sent; 0 when it may go ahead.
    std::uint16_t refusal(const Dicom::AssociationContext& context, const QSharedPointer<AETitle>& destination,
                          const QString& destinationTitle) const;

    FindPeer m_findPeer;
    RegionalArchive m_regional;
};
