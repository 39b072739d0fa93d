#pragma once

#include "dimse/AssociationContext.h"
#include "dimse/FindSCUResults.h"
#include "dimse/RegionalArchive.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QString>

#include <functional>

class AETitle;

// The C-FIND SCP of the storage service (Patient Root and Study Root): answers from the index at
// the PATIENT (one response per patient, with its totals), STUDY, SERIES and IMAGE levels, one
// pending response per match. Local patients and studies stream from an open query one row per
// response; series and objects are read at the first response. When the regional archive is enabled, its matches can be
// added to the answer through the regional search given at construction. The handler keeps the protocol and the order
// of the answer; the searches are the DAOs', the responses' values FindResponseWriter's.
class HandlerCFind {
public:
    // Sends the request's identifier to the regional archive and adds its matches to the results
    // (studies, series or objects by the results' level).
    using RegionalFind = RegionalArchive::Find;

    explicit HandlerCFind(RegionalFind regionalFind = RegionalFind());

    OFCondition handleFind(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                           T_ASC_PresentationContextID presentationContextId) const;

    // The DIMSE_findProvider callback; its data is the handler's FindContext.
    static void findCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                             DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_FindRSP* response,
                             DcmDataset** responseIdentifiers, DcmDataset** statusDetail);

    // The search of the first response; false when the level is unknown or the index could not
    // be searched.
    bool findMatches(FindSCUResults& results, DcmDataset* identifier) const;

    // What the callback works on: the handler and the matches of one request.
    struct FindContext {
        const HandlerCFind* handler;
        FindSCUResults results;
        // Local studies answered so far; the regional ones follow them.
        int localAnswered = 0;
        // Why the identifier was refused, sent as the final response's Error Comment; empty when
        // it was searched.
        QString errorComment;
    };

private:
    void searchRegionalArchive(FindSCUResults& results, DcmDataset* identifier) const;

    RegionalFind m_regionalFind;
};
