#include "dimse/UPSService.h"

#include "dimse/DicomServiceDefinition.h"
#include "dimse/UncompressedTransferSyntaxes.h"
#include "dimse/handlers/EchoHandler.h"
#include "dimse/handlers/UpsCFindHandler.h"
#include "dimse/handlers/UpsNActionHandler.h"
#include "dimse/handlers/UpsNCreateHandler.h"
#include "dimse/handlers/UpsNGetHandler.h"
#include "dimse/handlers/UpsNSetHandler.h"

namespace {

const char* upsServiceAbstractSyntaxes[] = {
    "1.2.840.10008.1.1",           // Verification
    "1.2.840.10008.5.1.4.34.6",    // Unified Worklist and Procedure Step service class
    "1.2.840.10008.5.1.4.34.6.1",  // UPS Push
    "1.2.840.10008.5.1.4.34.6.3",  // UPS Pull
};

}

UPSService::UPSService(bool secure)
    : DicomService(DicomServiceDefinition{secure ? QStringLiteral("Secured UPS Service") : QStringLiteral("UPS Service"), upsServiceAbstractSyntaxes,
                    int(std::size(upsServiceAbstractSyntaxes)), UncompressedTransferSyntaxes::table,
                    UncompressedTransferSyntaxes::count, {{DIMSE_C_ECHO_RQ, EchoHandler()},
                     {DIMSE_C_FIND_RQ, UpsCFindHandler()},
                     {DIMSE_N_CREATE_RQ, UpsNCreateHandler()},
                     {DIMSE_N_SET_RQ, UpsNSetHandler()},
                     {DIMSE_N_GET_RQ, UpsNGetHandler()},
                     {DIMSE_N_ACTION_RQ, UpsNActionHandler()}}},
                   secure)
{
}
