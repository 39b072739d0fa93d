#pragma once

#include "dimse/AssociationContext.h"

#include "dcmtk/dcmnet/dimse.h"

// Which UPS SOP classes each UPS command is served under: every class the standard defines it
// for (Push: N-CREATE, N-GET, Request UPS Cancel; Pull: N-SET, N-GET, Change UPS State, C-FIND;
// Watch and Query: N-GET, C-FIND), and UPS Push for all of them, as this server always took them.
class UpsSopClasses {
public:
    // The SOP classes the UPS service accepts at negotiation, Verification first, and their count.
    static const char** negotiated();
    static int negotiatedCount();

    // Whether `sopClassUid` serves the command (for N-ACTION, its action type; any other action
    // type is left to the handler); logs "<command>: requested SOP Class UID is not supported:
    // <uid>" when it does not.
    static bool serves(const Dicom::AssociationContext& context, const char* command, T_DIMSE_Command commandField,
                       const char* sopClassUid, Uint16 actionType = 0);
};
