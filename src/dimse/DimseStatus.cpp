/*
 * Translates a store failure into the status and the text of the refusal. Neither switch has a
 * default: OutOfResources, and any value not listed, leaves the switch for the return below it.
 */
#include "dimse/DimseStatus.h"

namespace DimseStatus {

std::uint16_t ofStoreFailure(FailureReason reason)
{
    switch (reason) {
    case FailureReason::DoesNotMatchAnnouncement:
        return DataSetDoesNotMatchSopClass;
    case FailureReason::CannotUnderstand:
    // These reasons share one status; only the text of storeFailureComment tells the peer which it
    // was.
    case FailureReason::ConflictsWithStoredObject:
    case FailureReason::StructureRefused:
        return CannotUnderstand;
    case FailureReason::OutOfResources:
        break;
    }
    return RefusedOutOfResources;
}

const char* storeFailureComment(FailureReason reason)
{
    switch (reason) {
    case FailureReason::DoesNotMatchAnnouncement:
        return "Data set names another SOP class or instance than the request";
    case FailureReason::CannotUnderstand:
        // With 63 characters this is the longest of the texts, one short of what an Error Comment
        // may hold.
        return "Cannot be stored as sent: unreadable, invalid or too long value";
    case FailureReason::ConflictsWithStoredObject:
        return "SOP Instance UID is already stored in another series or study";
    case FailureReason::StructureRefused:
        return "Data set nested too deep, out of order or too large parsed";
    case FailureReason::OutOfResources:
        break;
    }
    return "Out of resources; the object may be sent again later";
}

}
