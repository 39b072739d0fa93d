#include "dimse/StoreService.h"

#include "dimse/AETitlesCache.h"
#include "dimse/DicomServiceDefinition.h"
#include "dimse/handlers/EchoHandler.h"
#include "dimse/handlers/HandlerCFind.h"
#include "dimse/handlers/HandlerCGet.h"
#include "dimse/handlers/HandlerCMove.h"
#include "dimse/handlers/HandlerNAction.h"
#include "dimse/handlers/HandlerNEventReport.h"
#include "dimse/handlers/StoreHandler.h"

namespace {

const char* storeServiceAbstractSyntaxes[] = {
    "1.2.840.10008.1.1",  // Verification
    "1.2.840.10008.5.1.4.1.2.1.1",  // Patient Root Query/Retrieve FIND
    "1.2.840.10008.5.1.4.1.2.2.1",  // Study Root Query/Retrieve FIND
    "1.2.840.10008.5.1.4.1.2.2.3",  // Study Root Query/Retrieve GET
    "1.2.840.10008.5.1.4.1.2.2.2",  // Study Root Query/Retrieve MOVE
    "1.2.840.10008.1.20.1",  // Storage Commitment Push Model
};

// In order of preference; Implicit VR Little Endian first.
const char* transferSyntaxes[] = {
    "1.2.840.10008.1.2",       "1.2.840.10008.1.2.1",     "1.2.840.10008.1.2.2",     "1.2.840.10008.1.2.1.99",
    "1.2.840.10008.1.2.4.50",  "1.2.840.10008.1.2.4.51",  "1.2.840.10008.1.2.4.52",  "1.2.840.10008.1.2.4.53",
    "1.2.840.10008.1.2.4.54",  "1.2.840.10008.1.2.4.55",  "1.2.840.10008.1.2.4.56",  "1.2.840.10008.1.2.4.57",
    "1.2.840.10008.1.2.4.58",  "1.2.840.10008.1.2.4.59",  "1.2.840.10008.1.2.4.60",  "1.2.840.10008.1.2.4.61",
    "1.2.840.10008.1.2.4.62",  "1.2.840.10008.1.2.4.63",  "1.2.840.10008.1.2.4.64",  "1.2.840.10008.1.2.4.65",
    "1.2.840.10008.1.2.4.66",  "1.2.840.10008.1.2.4.70",  "1.2.840.10008.1.2.4.80",  "1.2.840.10008.1.2.4.81",
    "1.2.840.10008.1.2.4.90",  "1.2.840.10008.1.2.4.91",  "1.2.840.10008.1.2.4.92",  "1.2.840.10008.1.2.4.93",
    "1.2.840.10008.1.2.5",     "1.2.840.10008.1.2.4.94",  "1.2.840.10008.1.2.4.95",  "1.2.840.10008.1.2.4.100",
    "1.2.840.10008.1.2.4.101", "1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.103", "1.2.840.10008.1.2.4.104",
    "1.2.840.10008.1.2.4.105", "1.2.840.10008.1.2.4.106", "1.2.840.10008.1.2.4.107", "1.2.840.10008.1.2.4.108",
};

Dicom::Router::Handler findHandler(const RegionalArchive& regional)
{
    return [handler = HandlerCFind(regional.find)](const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                                   T_ASC_PresentationContextID presentationContextId) {
        return handler.handleFind(context, message, presentationContextId);
    };
}

HandlerCMove::FindPeer peerFinder(const AETitlesCache& peers)
{
    return [&peers](const QString& aeTitle) { return peers.findByTitle(aeTitle); };
}

Dicom::Router::Handler moveHandler(const AETitlesCache& peers, const RegionalArchive& regional)
{
    const HandlerCMove handler(peerFinder(peers), regional);
    return [handler](const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                     T_ASC_PresentationContextID presentationContextId) {
        return handler.handleMove(context, message, presentationContextId);
    };
}

}

StoreService::StoreService(const AETitlesCache& peers, const Commitment& commitment,
                           StoreDicomFileOperationManager& pipeline, bool secure, const RegionalArchive& regional)
    : DicomService(
        DicomServiceDefinition{secure ? QStringLiteral("Secure Store Service") : QStringLiteral("Store Service"),
                               storeServiceAbstractSyntaxes,
                               int(std::size(storeServiceAbstractSyntaxes)),
                               transferSyntaxes,
                               int(std::size(transferSyntaxes)),
                               {{DIMSE_C_ECHO_RQ, EchoHandler()},
                                {DIMSE_C_STORE_RQ, StoreHandler(pipeline)},
                                {DIMSE_C_FIND_RQ, findHandler(regional)},
                                {DIMSE_C_MOVE_RQ, moveHandler(peers, regional)},
                                {DIMSE_C_GET_RQ, HandlerCGet(regional)},
                                {DIMSE_N_ACTION_RQ, HandlerNAction(peerFinder(peers), commitment.reports)},
                                {DIMSE_N_EVENT_REPORT_RQ, HandlerNEventReport(commitment.transactions)}}},
        secure, peers)
{
}
