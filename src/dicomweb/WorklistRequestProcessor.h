#pragma once

#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// UPS-RS: the unified worklist's workitems on the DICOMweb port, named by their SOP Instance UID.
// Reads answer DICOM JSON, XML or binary datasets without the owner's Transaction UID; create,
// update and state change take a DICOM JSON or binary DICOM body, by its Content-Type (base64
// when Content-Encoding says so), sent with a length or chunked, read as the DIMSE door reads its
// data sets; their texts are kept whole or refused (UpsRequestTexts). Every rule of a workitem's
// life is left to the UPS logic the DIMSE service uses too, whose refusals map to HTTP statuses
// here. Refusals say why in plain text.
class WorklistRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // 200 with the dataset; 404 for an unknown workitem.
    static Http::ResponseData getWorkitem(const Http::Request& request, const Parameters& path);
    // 200 with one JSON array of the matches, or one multipart/related part per match in the
    // other encodings; 204 for none.
    static Http::ResponseData searchWorkitems(const Http::Request& request, const Parameters& path);
    // 201 once stored SCHEDULED under the query's UID ("workitem" or the SOP Instance UID keys) or,
    // without one, the dataset's; the workitem's URL in Location and Content-Location. 409 for a
    // UID already used.
    static Http::ResponseData createWorklist(const Http::Request& request, const Parameters& path);
    // 200; the owner proves itself by the query's Transaction UID, "transaction" or the
    // TransactionUID key (none while SCHEDULED).
    static Http::ResponseData updateWorkitem(const Http::Request& request, const Parameters& path);
    // 202; the body names the Transaction UID and the requested state: 400 for a state no change
    // leads to, 404 for an unknown workitem, 409 for every refusal of the workitem as it is.
    static Http::ResponseData changeWorkitemState(const Http::Request& request, const Parameters& path);
    // 202; the body may give the reason (Reason For Cancellation, Procedure Step Discontinuation
    // Reason Code Sequence), which the workitem keeps; a body that is neither DICOM JSON nor binary
    // DICOM cancels without one, and only one that says it is either but is broken answers 400.
    // 409 for a workitem already completed or canceled.
    static Http::ResponseData requestCancellation(const Http::Request& request, const Parameters& path);
};
