/*
 * Turns what a RetrieveSender decides into the status, counts, status detail and identifier of a
 * DCMTK C-GET or C-MOVE response. answer() is the entry point for a provider callback: it clears
 * the outputs, asks the handler's respond() for the next result and has fill() copy that into the
 * response. Without a handler the caller's refusal status goes out, and an exception becomes
 * UnableToProcess, so DCMTK gets a usable status on those paths too.
 */
#pragma once

#include "dimse/DimseStatus.h"
#include "dimse/handlers/FindRefusal.h"
#include "dimse/handlers/RetrieveSender.h"

#include "core/logging/LogStream.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmnet/dimse.h"

#include <memory>

// The provider callbacks of C-GET and C-MOVE answer alike; their DCMTK request and response
// types differ only in name (the optional-field flags of the counts have the same values).
namespace RetrieveResponse {

constexpr unsigned countFlags = O_MOVE_AFFECTEDSOPCLASSUID | O_MOVE_NUMBEROFREMAININGSUBOPERATIONS
    | O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS | O_MOVE_NUMBEROFFAILEDSUBOPERATIONS | O_MOVE_NUMBEROFWARNINGSUBOPERATIONS;
static_assert(countFlags
                  == (O_GET_AFFECTEDSOPCLASSUID | O_GET_NUMBEROFREMAININGSUBOPERATIONS
                      | O_GET_NUMBEROFCOMPLETEDSUBOPERATIONS | O_GET_NUMBEROFFAILEDSUBOPERATIONS
                      | O_GET_NUMBEROFWARNINGSUBOPERATIONS),
              "C-GET and C-MOVE responses flag their counts alike");

template <typename Request, typename Response>
void fill(const RetrieveSender::Response& result, const Request& request, Response& response, DcmDataset*& statusDetail,
          DcmDataset*& responseIdentifiers)
{
    response.DimseStatus = result.status;
    statusDetail = FindRefusal::detail(result.errorComment);
    // Without counts, opts keeps the 0 that answer() gave it, so the count fields are not
    // announced as present.
    if (result.withCounts) {
        OFStandard::strlcpy(response.AffectedSOPClassUID, request.AffectedSOPClassUID,
                            sizeof(response.AffectedSOPClassUID));
        response.NumberOfRemainingSubOperations = static_cast<DIC_US>(result.counts.remaining);
        response.NumberOfCompletedSubOperations = static_cast<DIC_US>(result.counts.completed);
        response.NumberOfFailedSubOperations = static_cast<DIC_US>(result.counts.failed);
        response.NumberOfWarningSubOperations = static_cast<DIC_US>(result.counts.warning);
        response.opts = countFlags;
    }
    if (result.failedSopInstanceUids.isEmpty())
        return;
    // The UIDs form one multi-valued string: failures 1.2 and 1.3 go out as 1.2\1.3. If the
    // insertion fails, the unique_ptr frees the data set and the response goes without a list.
    auto identifier = std::make_unique<DcmDataset>();
    const QByteArray list = result.failedSopInstanceUids.join(QLatin1Char('\\')).toLatin1();
    if (identifier->putAndInsertString(DCM_FailedSOPInstanceUIDList, list.constData()).good())
        responseIdentifiers = identifier.release();  // the DIMSE provider sends and deletes it
}

// One callback of DIMSE_getProvider or DIMSE_moveProvider: the handler's response, or the refusal
// when there is no handler. Nothing may unwind into DCMTK.
template <typename Request, typename Response>
void answer(RetrieveSender* handler, std::uint16_t refusal, OFBool cancelled, Request& request, int responseCount,
            Response& response, DcmDataset** statusDetail, DcmDataset** responseIdentifiers)
{
    response.MessageIDBeingRespondedTo = request.MessageID;
    // Cleared before anything can return early or throw, because fill() writes the flags and the
    // identifier only in some cases.
    response.opts = 0;
    *statusDetail = nullptr;
    *responseIdentifiers = nullptr;
    if (handler == nullptr) {
        response.DimseStatus = refusal;
        return;
    }
    try {
        fill(handler->respond(cancelled, responseCount), request, response, *statusDetail, *responseIdentifiers);
        return;
    } catch (const std::exception& error) {
        logError(LogModuleTag::StoreService) << "Retrieve failed: " << error.what();
    } catch (...) {
        logError(LogModuleTag::StoreService) << "Retrieve failed";
    }
    // Reached only after an exception; it replaces whatever status fill() may already have
    // written.
    response.DimseStatus = DimseStatus::UnableToProcess;
}

}
