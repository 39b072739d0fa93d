/*
 * Reads and writes the order part of an ORG response and enters the system's ids into it. The base
 * class calls parseOrderPart with the walk on an ORC, and orderPartSegments to write the group
 * back in the sequence ORC, ZDS, timings, OBRs, notes, trials. setIds and setStudyUid change the
 * first group only, so they need a response that has one.
 */
#include "hl7/messages/v251/MessageORG.h"

namespace hl7::v251 {

// Takes the ORC unchecked, since parseGroup has already tested for it, and requires at least one
// OBR. ORC, ZDS, TQ1, OBR, NTE, CTI passes; with the ZDS after the TQ1 it fails.
bool MessageORG::parseOrderPart(SegmentWalk& walk, ResponseGroup& group) const
{
    group.orc = walk.takeAs<hl7::ORC>();
    // True only until the first segment after the ORC is taken, which limits the ZDS to that place
    // and to one.
    bool afterOrc = true;
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        bool accepted = true;
        if (type == SegmentType::ZDS) {
            accepted = afterOrc;
            if (accepted)
                group.zds = walk.takeAs<ZDS>();
        } else if (type == SegmentType::TQ1) {
            accepted = group.obrs.empty() && group.notes.empty() && group.trials.empty();
            if (accepted) {
                SegmentGroup timing{walk.take(), {}};
                while (walk.type() == SegmentType::TQ2)
                    timing.children.push_back(walk.take());
                group.timings.push_back(timing);
            }
        } else if (type == SegmentType::OBR) {
            accepted = group.notes.empty() && group.trials.empty();
            if (accepted)
                group.obrs.push_back(walk.takeAs<hl7::OBR>());
        } else if (type == SegmentType::NTE) {
            accepted = !group.obrs.empty() && group.trials.empty();
            if (accepted)
                group.notes.push_back(walk.take());
        } else if (type == SegmentType::CTI) {
            // The trials must still be empty, so a group takes one CTI at most, and it closes the
            // notes.
            accepted = !group.obrs.empty() && group.trials.empty();
            if (accepted)
                group.trials.push_back(walk.take());
        } else {
            // Leaves the segment on the walk, so that parse can start the next group at a PID or
            // ORC or refuse the message.
            break;
        }
        if (!accepted)
            return false;
        afterOrc = false;
    }
    return !group.obrs.empty();
}

SegmentList MessageORG::orderPartSegments(const ResponseGroup& group) const
{
    SegmentList list{group.orc};
    if (group.zds)
        list.push_back(group.zds);
    for (const SegmentGroup& timing : group.timings) {
        list.push_back(timing.head);
        list.insert(list.end(), timing.children.begin(), timing.children.end());
    }
    list.insert(list.end(), group.obrs.begin(), group.obrs.end());
    list.insert(list.end(), group.notes.begin(), group.notes.end());
    list.insert(list.end(), group.trials.begin(), group.trials.end());
    return list;
}

// The order id goes to the ORC, the procedure and step ids to the first OBR. at() throws when the
// response has no group, as with a bare acknowledgement, or no OBR; by then the order id is
// already set.
void MessageORG::setIds(quint64 hl7OrderId, quint64 procedureId, quint64 stepId)
{
    guarded("Cannot set IDs in response message. ", [&] {
        ResponseGroup& group = groups.at(0);
        setOrderId(*group.orc, hl7OrderId);
        const std::shared_ptr<hl7::OBR>& obr = group.obrs.at(0);
        obr->fillerOrderNumber.entityIdentifier = QString::number(procedureId);
        obr->fillerField1 = QString::number(stepId);
    });
}

void MessageORG::setStudyUid(const QString& uid)
{
    guarded("Cannot set study UID in response message. ", [&] {
        // A new ZDS replaces the one in the group, so nothing of an earlier ZDS is kept.
        auto zds = std::make_shared<ZDS>();
        zds->studyInstanceUid = uid;
        groups.at(0).zds = zds;
    });
}

}
