/*
 * Decides under which SOP classes a UPS command is answered, and lists the classes accepted at
 * negotiation. The two are separate: N-GET under Verification can be negotiated but is not served.
 * serves asks upsPairServed, which lets UPS Push through first and then searches a table of
 * commands and classes, and logs the refusal when nothing fits.
 */
#include "dimse/handlers/UpsSopClasses.h"

#include "core/logging/LogStream.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <cstring>
#include <iterator>

namespace {

constexpr Uint16 upsChangeStateAction = 1;
constexpr Uint16 upsRequestCancelAction = 2;

const char* upsNegotiatedClasses[] = {
    UID_VerificationSOPClass,
    "1.2.840.10008.5.1.4.34.6",  // the UPS service class, as peers of old proposed it
    UID_UnifiedProcedureStepPushSOPClass,
    UID_UnifiedProcedureStepPullSOPClass,
    UID_UnifiedProcedureStepWatchSOPClass,
    UID_UnifiedProcedureStepQuerySOPClass,
};

struct UpsCommandClass {
    T_DIMSE_Command command;
    Uint16 actionType;  // 0: any
    const char* sopClass;
};

// The standard's own pairs; UPS Push serves every command besides.
const UpsCommandClass upsStandardPairs[] = {
    {DIMSE_N_SET_RQ, 0, UID_UnifiedProcedureStepPullSOPClass},
    {DIMSE_N_ACTION_RQ, upsChangeStateAction, UID_UnifiedProcedureStepPullSOPClass},
    {DIMSE_N_GET_RQ, 0, UID_UnifiedProcedureStepPullSOPClass},
    {DIMSE_N_GET_RQ, 0, UID_UnifiedProcedureStepWatchSOPClass},
    {DIMSE_N_GET_RQ, 0, UID_UnifiedProcedureStepQuerySOPClass},
};

bool upsPairServed(T_DIMSE_Command command, Uint16 actionType, const char* sopClassUid)
{
    if (std::strcmp(sopClassUid, UID_UnifiedProcedureStepPushSOPClass) == 0)
        return true;
    // Action types without a handler are answered as such under any UPS class.
    if (command == DIMSE_N_ACTION_RQ && actionType != upsChangeStateAction && actionType != upsRequestCancelAction)
        return true;
    // A 0 in the row fits every action type. Request UPS Cancel (2) under Pull meets only the
    // N-ACTION row for type 1 and is refused, while N-CREATE has no row at all and so is served
    // under Push alone.
    for (const UpsCommandClass& pair : upsStandardPairs) {
        if (pair.command == command && (pair.actionType == 0 || pair.actionType == actionType)
            && std::strcmp(pair.sopClass, sopClassUid) == 0)
            return true;
    }
    return false;
}

}  // namespace

// Points to a static array, valid for the whole run and not the caller's to free.
const char** UpsSopClasses::negotiated()
{
    return upsNegotiatedClasses;
}

// Taken from the array, so a class added there is counted too; now it gives 6.
int UpsSopClasses::negotiatedCount()
{
    return int(std::size(upsNegotiatedClasses));
}

// A caller serving N-ACTION must pass the action type: the default 0 would count as a type without
// a handler and be let through under any class.
bool UpsSopClasses::serves(const Dicom::AssociationContext& context, const char* command, T_DIMSE_Command commandField,
                           const char* sopClassUid, Uint16 actionType)
{
    if (upsPairServed(commandField, actionType, sopClassUid))
        return true;
    LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::UwlService)
        << command << ": requested SOP Class UID is not supported: " << sopClassUid;
    return false;
}
