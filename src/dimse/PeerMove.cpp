/*
 * Probes the peer with a short C-ECHO, then drives a CMoveSender on the calling thread until it
 * reports Finished and turns its counts into a Result.
 */
#include "dimse/PeerMove.h"

#include "dimse/AssociationUser.h"
#include "dimse/handlers/CMoveSender.h"

namespace {

// The C-ECHO that tells whether the destination answers at all.
constexpr int peerMoveReachabilityTimeoutSeconds = 3;

}  // namespace

PeerMove::Result PeerMove::send(const AETitle& destination, int level, int id)
{
    Result result;
    const AssociationUser::EchoResult echo = AssociationUser::echo(destination, peerMoveReachabilityTimeoutSeconds);
    if (!echo.answered) {
        result.outcome = Outcome::Unreachable;
        result.echoMessage = echo.message;
        return result;
    }
    CMoveSender handler(destination, CMoveSender::Originator{});
    // Returning here keeps the Result's defaults: NothingToSend with zero counts.
    if (!handler.prepareForId(level, id))
        return result;
    while (handler.sendNext() != RetrieveSender::SendResult::Finished) { }
    const RetrieveSender::Counts& counts = handler.counts();
    result.outcome = Outcome::Done;
    // An object stored with a warning counts as completed: 5 and 2 give 7.
    result.completed = counts.completed + counts.warning;
    result.failed = counts.failed;
    result.remaining = counts.remaining;
    return result;
}
