/*
 * Runs a Study Root C-MOVE whose destination is this server's own AE title.
 * StudyRootRequest::run() is given the work as a lambda, which fills in the request and hands it
 * with the identifier to QueryUser::move(). The response lives outside the lambda, because the log
 * line after the exchange still needs its sub-operation counts.
 */
#include "exchange/MoveSCU.h"

#include "core/logging/LogStream.h"
#include "dicom/records/AETitle.h"
#include "dimse/QueryUser.h"
#include "exchange/StudyRootRequest.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dimse.h"

#include <memory>

namespace {

const char* const studyRootMove = UID_MOVEStudyRootQueryRetrieveInformationModel;
constexpr int moveSCUMaxAeTitleLength = 16;

}

MoveSCU::MoveSCU(const AETitle& peer) : m_peer(peer)
{
}

OFCondition MoveSCU::move(DcmDataset& identifier)
{
    // Zeroed, so that the warning below prints zeros rather than garbage when the exchange fails
    // before a response was filled in.
    T_DIMSE_C_MoveRSP response{};
    const OFCondition condition = StudyRootRequest::run(
        m_peer, studyRootMove, "MoveSCU",
        [&](Dicom::OutgoingAssociation& association, T_ASC_PresentationContextID context) {
            auto request = StudyRootRequest::make<T_DIMSE_C_MoveRQ>(association, studyRootMove, DIMSE_PRIORITY_MEDIUM);
            // Cut to the 16 characters an AE title may have; Latin-1 makes that at most 16 bytes.
            // The named variable keeps the bytes alive for the copy below.
            const QByteArray ownTitle
                = ServicesSettings::instance()->aeTitle().left(moveSCUMaxAeTitleLength).toLatin1();
            OFStandard::strlcpy(request.MoveDestination, ownTitle.constData(), sizeof(request.MoveDestination));
            // The sub-operations come to our store service on associations of their own: no
            // sub-operation provider here. The time-out bounds each wait for a response.
            const OFCondition moved
                = Dicom::QueryUser::move(association.get(), context, &request, &identifier, association.blockMode(),
                                         association.timeoutSeconds(), &response);
            // After a failed exchange the count of the last good one stays, so callers should look
            // at the condition first.
            if (moved.good())
                m_failed = response.NumberOfFailedSubOperations;
            return moved;
        });
    if (condition.good())
        logDebug(LogModuleTag::DicomCore) << "MoveSCU: Moving images successful";
    else
        logWarn(LogModuleTag::DicomCore) << "MoveSCU: C-Move to " << m_peer.title
                                         << " failed. Completed images: " << response.NumberOfCompletedSubOperations
                                         << "; warning images: " << response.NumberOfWarningSubOperations
                                         << "; failed images: " << response.NumberOfFailedSubOperations
                                         << "; remaining images: " << response.NumberOfRemainingSubOperations
                                         << ". Error: " << condition.text();
    return condition;
}
