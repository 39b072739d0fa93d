/*
 * Collects the parts of an acknowledgement in msa and errors, either from received segments
 * through parse or one by one through addSegment and addErr when an answer is built. segments()
 * then lists both, the MSA first.
 */
#include "hl7/messages/MessageACK.h"

#include "hl7/encoding/ParserLog.h"

namespace hl7 {

std::shared_ptr<MessageACK> makeAck(Version version)
{
    return std::make_shared<MessageACK>(version);
}

void MessageACK::addSegment(const std::shared_ptr<Segment>& segment)
{
    if (auto acknowledgement = std::dynamic_pointer_cast<MSA>(segment)) {
        msa = acknowledgement;
        return;
    }
    if (auto err = std::dynamic_pointer_cast<ERR>(segment)) {
        errors.push_back(err);
        return;
    }
    // A null segment fails both casts, ends here too and is logged with an empty name.
    parserWarning() << "Attempt add segment " << (segment ? segmentTypeName(segment->segmentType) : QString())
                    << " to MSA is unsupported";
}

void MessageACK::addErr(const std::shared_ptr<ERR>& err)
{
    errors.push_back(err);
}

// Accepts MSH, then SFT segments, one MSA and then ERR segments. msa doubles as the marker for
// "MSA seen", so parsing needs an object whose msa is still empty.
bool MessageACK::parse(const SegmentList& segments, ErrorRecord& error)
{
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::shared_ptr<Segment>& segment = segments[i];
        bool allowed = false;
        switch (segment->segmentType) {
        case SegmentType::MSH:
            allowed = i == 0;
            if (allowed)
                msh = std::dynamic_pointer_cast<MSH>(segment);
            break;
        case SegmentType::SFT:
            // SFT is allowed but not stored, so segments() does not write it back.
            allowed = i > 0 && !msa;
            break;
        case SegmentType::MSA:
            allowed = i > 0 && !msa && std::dynamic_pointer_cast<MSA>(segment);
            if (allowed)
                msa = std::dynamic_pointer_cast<MSA>(segment);
            break;
        case SegmentType::ERR:
            allowed = msa && std::dynamic_pointer_cast<ERR>(segment);
            if (allowed)
                errors.push_back(std::dynamic_pointer_cast<ERR>(segment));
            break;
        default:
            break;
        }
        if (!allowed) {
            // Segments are numbered from 1: a refusal at i = 2 reports segment 3.
            error.segmentSequence = int(i) + 1;
            error.severity = Severity::Error;
            error.errorCode = ErrorCode::SegmentSequenceError;
            return false;
        }
    }
    return true;
}

SegmentList MessageACK::segments() const
{
    SegmentList list;
    if (msa)
        list.push_back(msa);
    list.insert(list.end(), errors.begin(), errors.end());
    return list;
}

}
