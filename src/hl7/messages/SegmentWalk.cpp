/*
 * Turns the walk's current position into a segment sequence error.
 */
#include "hl7/messages/SegmentWalk.h"

namespace hl7 {

bool SegmentWalk::fail(ErrorRecord& error) const
{
    error.errorCode = ErrorCode::SegmentSequenceError;
    error.severity = Severity::Error;
    // The cap keeps an overrun at one past the end: position 5 of 3 gives 4.
    error.segmentSequence = int(std::min(m_at, m_segments.size())) + 1;
    error.segmentId = atEnd() ? QByteArray() : current()->name();
    return false;
}

}
