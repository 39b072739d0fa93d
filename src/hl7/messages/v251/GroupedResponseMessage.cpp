/*
 * Reads and writes the frame that ORG and ORI responses share, and leaves the part from the ORC on
 * to the subclass. parse walks the segments once and hands a PID or ORC that follows the MSA to
 * parseGroup, which calls the subclass's parseOrderPart. segments goes the other way through
 * orderPartSegments and writes the lists in the sequence parse demands; the MSH is not in the list
 * it returns.
 */
#include "hl7/messages/v251/GroupedResponseMessage.h"

namespace hl7::v251 {

bool GroupedResponseMessage::parse(const SegmentList& segments, ErrorRecord& error)
{
    SegmentWalk walk(segments, 0);
    if (walk.type() != SegmentType::MSH)
        return walk.fail(error);
    msh = walk.takeAs<MSH>();
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        const bool afterMsa = msa != nullptr;
        bool accepted = afterMsa;
        if (type == SegmentType::MSA) {
            // The MSA must come right behind the MSH, and a second one is refused.
            accepted = !afterMsa && walk.position() == 1;
            if (accepted)
                msa = walk.takeAs<MSA>();
        } else if (type == SegmentType::ERR) {
            const auto err = std::dynamic_pointer_cast<ERR>(walk.current());
            // The sequence is enforced by asking that the later lists are still empty: an ERR
            // after the first SFT, NTE or group fails the message.
            accepted = accepted && err && software.empty() && notes.empty() && groups.empty();
            if (accepted)
                errors.push_back(walk.takeAs<ERR>());
        } else if (type == SegmentType::SFT) {
            accepted = accepted && notes.empty() && groups.empty();
            if (accepted)
                software.push_back(walk.take());
        } else if (type == SegmentType::NTE) {
            accepted = accepted && groups.empty();
            if (accepted)
                notes.push_back(walk.take());
        } else if ((type == SegmentType::PID || type == SegmentType::ORC) && accepted) {
            // parseGroup stops at the first segment that belongs to no group part, and the next
            // turn of this loop judges it: an ORC starts another group, an FT1 fails.
            ResponseGroup group;
            if (!parseGroup(walk, group))
                return walk.fail(error);
            groups.push_back(group);
        } else {
            accepted = false;
        }
        if (!accepted)
            return walk.fail(error);
    }
    // The response groups are optional: a receiver may answer with the acknowledgement alone.
    return msa != nullptr;
}

// Takes the PIDs, each with the NTEs right behind it, then requires an ORC. In PID, NTE, ORC, OBR,
// NTE the first note goes to the patient and the second to the order part.
bool GroupedResponseMessage::parseGroup(SegmentWalk& walk, ResponseGroup& group) const
{
    while (walk.type() == SegmentType::PID) {
        if (group.orderPresent())
            return false;
        SegmentGroup patient{walk.take(), {}};
        while (walk.type() == SegmentType::NTE)
            patient.children.push_back(walk.take());
        group.patients.push_back(patient);
    }
    if (walk.type() != SegmentType::ORC || !parseOrderPart(walk, group))
        return false;
    // The patient of a response group is optional.
    return group.orderPresent();
}

SegmentList GroupedResponseMessage::segments() const
{
    SegmentList list;
    if (msa)
        list.push_back(msa);
    list.insert(list.end(), errors.begin(), errors.end());
    list.insert(list.end(), software.begin(), software.end());
    list.insert(list.end(), notes.begin(), notes.end());
    for (const ResponseGroup& group : groups) {
        for (const SegmentGroup& patient : group.patients) {
            list.push_back(patient.head);
            list.insert(list.end(), patient.children.begin(), patient.children.end());
        }
        if (!group.orderPresent())
            continue;
        const SegmentList order = orderPartSegments(group);
        list.insert(list.end(), order.begin(), order.end());
    }
    return list;
}

}
