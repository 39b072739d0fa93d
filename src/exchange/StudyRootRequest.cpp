/*
 * Connects to a peer, hands the association and its accepted context to the caller's exchange, and
 * ends the association according to the condition that comes back.
 */
#include "exchange/StudyRootRequest.h"

#include "core/logging/LogStream.h"
#include "dicom/records/AETitle.h"
#include "dimse/AssociationUser.h"

#include "dcmtk/dcmdata/dcuid.h"

OFCondition StudyRootRequest::run(const AETitle& peer, const char* sopClass, const char* caller,
                                  const Exchange& exchange)
{
    logDebug(LogModuleTag::DicomCore) << caller << ": sending request to " << peer.title;
    AssociationUser user;
    OFCondition condition = user.connect(peer, UID_LittleEndianExplicitTransferSyntax);
    if (condition.bad()) {
        logWarn(LogModuleTag::DicomCore) << caller << ": error building association on " << peer.title
                                         << ". Error: " << condition.text();
        return condition;
    }
    Dicom::OutgoingAssociation& association = user.association();
    const T_ASC_PresentationContextID context = association.acceptedContext(sopClass);
    // Context 0 means the peer accepted none for this class. The exchange is then not called, and
    // the bad condition goes to endAfter() just as a failed exchange would.
    condition = context == 0 ? OFCondition(DIMSE_NOVALIDPRESENTATIONCONTEXTID) : exchange(association, context);
    association.endAfter(condition);
    return condition;
}
