#pragma once

#include "pipeline/CommandResult.h"

#include <cstdint>

// The DIMSE statuses this server answers with, in one place.
namespace DimseStatus {

constexpr std::uint16_t Success = 0x0000;
// An attribute holds a value the SOP class does not allow there (an MPPS created in another state
// than IN PROGRESS).
constexpr std::uint16_t InvalidAttributeValue = 0x0106;
// An N-CREATE whose attribute list lacks the scheduled step it performs.
constexpr std::uint16_t AttributeListError = 0x0107;
// An N-service request that cannot be carried out (the database, a refused value, a malformed or
// unexpected request).
constexpr std::uint16_t ProcessingFailure = 0x0110;
constexpr std::uint16_t DuplicateSopInstance = 0x0111;
// No such SOP instance; in a storage commitment report, the reason an instance failed.
constexpr std::uint16_t NoSuchObjectInstance = 0x0112;
// In a storage commitment report: the instance is held under another SOP class than the request names.
constexpr std::uint16_t ClassInstanceConflict = 0x0119;
// The Error ID that goes with a processing failure for an MPPS that is COMPLETED or DISCONTINUED.
constexpr std::uint16_t MppsMayNoLongerBeUpdated = 0xA710;
// A required attribute is absent, or present without a value.
constexpr std::uint16_t MissingAttribute = 0x0120;
constexpr std::uint16_t MissingAttributeValue = 0x0121;
// A C-STORE whose SOP class is not the abstract syntax of its presentation context.
constexpr std::uint16_t SopClassNotSupported = 0x0122;
// The peer's rights do not cover the command.
constexpr std::uint16_t RefusedNotAuthorized = 0x0124;
// The service has no handler for the command.
constexpr std::uint16_t UnrecognizedOperation = 0x0211;
constexpr std::uint16_t RefusedOutOfResources = 0xA700;
// An N-service request the server lacks the resources for now.
constexpr std::uint16_t ResourceLimitation = 0x0213;
// A retrieval none of whose sub-operations succeeded.
constexpr std::uint16_t SubOperationsAllFailed = 0xA702;
// A C-MOVE whose destination (or requester) is not a known peer.
constexpr std::uint16_t MoveDestinationUnknown = 0xA801;
// A retrieval some of whose sub-operations failed or ended with a warning.
constexpr std::uint16_t SubOperationsWithFailures = 0xB000;
// An N-ACTION of an action type the SOP class does not have.
constexpr std::uint16_t NoSuchActionType = 0x0123;
// A stored data set names another SOP class or instance than its request.
constexpr std::uint16_t DataSetDoesNotMatchSopClass = 0xA900;
// A C-FIND identifier with a value that can't be matched (a date that is no date).
constexpr std::uint16_t IdentifierDoesNotMatchSopClass = 0xA900;
// A stored data set that cannot be read or filed, now or later (values no index or path can hold,
// an instance the archive holds elsewhere).
constexpr std::uint16_t CannotUnderstand = 0xC000;
// A search that cannot be carried out.
constexpr std::uint16_t UnableToProcess = 0xC000;
// An N-SET or N-GET naming no SOP instance.
constexpr std::uint16_t InvalidObjectInstance = 0x0117;

// Unified procedure steps.
// Warning: the workitem is already CANCELED.
constexpr std::uint16_t UpsAlreadyCanceled = 0xB304;
// Warning: the workitem is already COMPLETED.
constexpr std::uint16_t UpsAlreadyCompleted = 0xB306;
// The workitem is in a final state and may no longer be changed.
constexpr std::uint16_t UpsMayNoLongerBeUpdated = 0xC300;
// The Transaction UID is missing or not the owner's.
constexpr std::uint16_t UpsWrongTransactionUid = 0xC301;
constexpr std::uint16_t UpsAlreadyInProgress = 0xC302;
// A completion before the performer reported the performed procedure.
constexpr std::uint16_t UpsFinalStateRequirementsNotMet = 0xC304;
// No workitem with the SOP Instance UID.
constexpr std::uint16_t UpsDoesNotExist = 0xC307;
// A workitem created in another state than SCHEDULED.
constexpr std::uint16_t UpsNotScheduled = 0xC309;
constexpr std::uint16_t UpsNotYetInProgress = 0xC310;
// A cancel request for a COMPLETED workitem.
constexpr std::uint16_t UpsCancelAlreadyCompleted = 0xC311;

// The responses of a search ended at the peer's C-CANCEL.
constexpr std::uint16_t Cancel = 0xFE00;
// One match of a search; more responses follow.
constexpr std::uint16_t Pending = 0xFF00;

// The refusal of an object the store pipeline did not keep: only a lack of resources is worth
// sending again, so only that is answered 0xA700.
std::uint16_t ofStoreFailure(FailureReason reason);
// The Error Comment (at most 64 characters) sent with that refusal.
const char* storeFailureComment(FailureReason reason);

}
