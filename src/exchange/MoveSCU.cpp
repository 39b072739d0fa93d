#include "exchange/MoveSCU.h"

#include "core/logging/LogStream.h"
#include "dicom/AETitle.h"
#include "dimse/AssociationUser.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dimse.h"

#include <memory>

namespace {

const char* const studyRootMove = UID_MOVEStudyRootQueryRetrieveInformationModel;
constexpr int moveSCUMaxAeTitleLength = 16;

}

MoveSCU::MoveSCU(const AETitle& peer) : m_peer(peer) {}

OFCondition MoveSCU::move(DcmDataset& identifier)
{
    logDebug(LogModuleTag::DicomCore) << "MoveSCU: Sending request to " << m_peer.title;
    AssociationUser user;
    OFCondition condition = user.connect(m_peer, UID_LittleEndianExplicitTransferSyntax);
    if (condition.bad()) {
        logWarn(LogModuleTag::DicomCore) << "MoveSCU: Error building association for CMove on " << m_peer.title
                                         << ". Error: " << condition.text();
        return condition;
    }
    Dicom::OutgoingAssociation& association = user.association();
    const T_ASC_PresentationContextID context = association.acceptedContext(studyRootMove);
    T_DIMSE_C_MoveRSP response{};
    if (context == 0) {
        condition = DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    } else {
        T_DIMSE_C_MoveRQ request{};
        request.MessageID = association.nextMessageId();
        OFStandard::strlcpy(request.AffectedSOPClassUID, studyRootMove, sizeof(request.AffectedSOPClassUID));
        request.DataSetType = DIMSE_DATASET_PRESENT;
        request.Priority = DIMSE_PRIORITY_MEDIUM;
        const QByteArray ownTitle = ServicesSettings::instance()->aeTitle().left(moveSCUMaxAeTitleLength).toLatin1();
        OFStandard::strlcpy(request.MoveDestination, ownTitle.constData(), sizeof(request.MoveDestination));
        DcmDataset* statusDetail = nullptr;
        DcmDataset* responseIdentifiers = nullptr;
        // The sub-operations come to our store service on associations of their own: no
        // sub-operation provider here. The time-out bounds each wait for a response.
        condition = DIMSE_moveUser(association.get(), context, &request, &identifier, nullptr, nullptr,
                                   association.blockMode(), association.timeoutSeconds(), nullptr, nullptr, nullptr,
                                   &response, &statusDetail, &responseIdentifiers);
        const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
        const std::unique_ptr<DcmDataset> ownedResponseIdentifiers(responseIdentifiers);
        if (condition.good())
            m_failed = response.NumberOfFailedSubOperations;
    }
    association.endAfter(condition);
    if (condition.good())
        logDebug(LogModuleTag::DicomCore) << "MoveSCU: Moving images successful";
    else
        logWarn(LogModuleTag::DicomCore) << "MoveSCU: C-Move to " << m_peer.title << " failed. Completed images: "
                                         << response.NumberOfCompletedSubOperations
                                         << "; warning images: " << response.NumberOfWarningSubOperations
                                         << "; failed images: " << response.NumberOfFailedSubOperations
                                         << "; remaining images: " << response.NumberOfRemainingSubOperations
                                         << ". Error: " << condition.text();
    return condition;
}
