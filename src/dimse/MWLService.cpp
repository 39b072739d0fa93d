/*
 * Sets up the worklist service as a definition handed to DicomService: the abstract syntaxes, the
 * uncompressed transfer syntaxes and a handler for each command field. Only the two procedure step
 * handlers get the event source.
 */
#include "dimse/MWLService.h"

#include "dimse/DicomServiceDefinition.h"
#include "dimse/UncompressedTransferSyntaxes.h"
#include "dimse/handlers/EchoHandler.h"
#include "dimse/handlers/MppsNCreateHandler.h"
#include "dimse/handlers/MppsNSetHandler.h"
#include "dimse/handlers/MwlCFindHandler.h"

namespace {

// The constructor counts the entries with std::size, so one added here needs no other edit to be
// included; a command it brings still needs a handler in the constructor's table.
const char* mwlServiceAbstractSyntaxes[] = {
    "1.2.840.10008.1.1",  // Verification
    "1.2.840.10008.5.1.4.31",  // Modality Worklist FIND
    "1.2.840.10008.3.1.2.3.3",  // Modality Performed Procedure Step
};

}

MWLService::MWLService(const AETitlesCache& peers, EventSource& events, bool secure)
    : DicomService(
        DicomServiceDefinition{secure ? QStringLiteral("Secured MWL Service") : QStringLiteral("MWL Service"),
                               mwlServiceAbstractSyntaxes,
                               int(std::size(mwlServiceAbstractSyntaxes)),
                               UncompressedTransferSyntaxes::table,
                               UncompressedTransferSyntaxes::count,
                               {{DIMSE_C_ECHO_RQ, EchoHandler()},
                                {DIMSE_C_FIND_RQ, MwlCFindHandler()},
                                {DIMSE_N_CREATE_RQ, MppsNCreateHandler(events)},
                                {DIMSE_N_SET_RQ, MppsNSetHandler(events)}}},
        secure, peers)
{
}
