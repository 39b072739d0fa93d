/*
 * Defines the UPS service as data for DicomService: a name, the SOP classes and transfer syntaxes
 * to negotiate, and a table that pairs each DIMSE request with its handler. The constructor has no
 * logic of its own; the base class gets it all.
 */
#include "dimse/UPSService.h"

#include "dimse/DicomServiceDefinition.h"
#include "dimse/UncompressedTransferSyntaxes.h"
#include "dimse/handlers/EchoHandler.h"
#include "dimse/handlers/UpsCFindHandler.h"
#include "dimse/handlers/UpsNActionHandler.h"
#include "dimse/handlers/UpsNCreateHandler.h"
#include "dimse/handlers/UpsNGetHandler.h"
#include "dimse/handlers/UpsNSetHandler.h"
#include "dimse/handlers/UpsSopClasses.h"

// The secure flag picks the name and is also passed to the base. A further request type needs its
// own row in the handler table, keyed by its command.
UPSService::UPSService(const AETitlesCache& peers, bool secure)
    : DicomService(
        DicomServiceDefinition{secure ? QStringLiteral("Secured UPS Service") : QStringLiteral("UPS Service"),
                               UpsSopClasses::negotiated(),
                               UpsSopClasses::negotiatedCount(),
                               UncompressedTransferSyntaxes::table,
                               UncompressedTransferSyntaxes::count,
                               {{DIMSE_C_ECHO_RQ, EchoHandler()},
                                {DIMSE_C_FIND_RQ, UpsCFindHandler()},
                                {DIMSE_N_CREATE_RQ, UpsNCreateHandler()},
                                {DIMSE_N_SET_RQ, UpsNSetHandler()},
                                {DIMSE_N_GET_RQ, UpsNGetHandler()},
                                {DIMSE_N_ACTION_RQ, UpsNActionHandler()}}},
        secure, peers)
{
}
