/*
 * Reads and writes the order part of an ORI response and enters the system's ids into it. The base
 * class calls parseOrderPart with the walk on an ORC and orderPartSegments for writing. Procedure
 * id, step id and study UID all go to the IPC of the first group, which firstIpc makes on demand,
 * so setIds and setStudyUid can run in either order.
 */
#include "hl7/messages/v251/MessageORI.h"

namespace hl7::v251 {

// Requires at least one OBR, while the IPC may be missing. TQ1s come before the OBRs, and a
// segment of another type, such as the ORC of the next group, is left on the walk for the caller.
bool MessageORI::parseOrderPart(SegmentWalk& walk, ResponseGroup& group) const
{
    group.orc = walk.takeAs<hl7::ORC>();
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        bool accepted = true;
        if (type == SegmentType::TQ1) {
            accepted = !group.ipc && group.obrs.empty() && group.notes.empty();
            if (accepted) {
                SegmentGroup timing{walk.take(), {}};
                // TQ2s are consumed with their TQ1; left on the walk, one would end the order
                // part.
                while (walk.type() == SegmentType::TQ2)
                    timing.children.push_back(walk.take());
                group.timings.push_back(timing);
            }
        } else if (type == SegmentType::OBR) {
            accepted = group.notes.empty();
            if (accepted)
                group.obrs.push_back(walk.takeAs<hl7::OBR>());
        } else if (type == SegmentType::NTE) {
            accepted = !group.obrs.empty();
            if (accepted)
                group.notes.push_back(walk.take());
        } else if (type == SegmentType::IPC) {
            accepted = !group.obrs.empty() && !group.ipc;
            if (accepted)
                group.ipc = walk.takeAs<IPC>();
        } else {
            break;
        }
        if (!accepted)
            return false;
    }
    return !group.obrs.empty();
}

SegmentList MessageORI::orderPartSegments(const ResponseGroup& group) const
{
    SegmentList list{group.orc};
    for (const SegmentGroup& timing : group.timings) {
        list.push_back(timing.head);
        list.insert(list.end(), timing.children.begin(), timing.children.end());
    }
    list.insert(list.end(), group.obrs.begin(), group.obrs.end());
    list.insert(list.end(), group.notes.begin(), group.notes.end());
    if (group.ipc)
        list.push_back(group.ipc);
    return list;
}

// Returns a reference into the group, so changes show in the written message. Making an IPC also
// turns a group that has just an ORC into one that orderPresent() reports, so its order part gets
// written. at() throws when there is no group.
IPC& MessageORI::firstIpc()
{
    ResponseGroup& group = groups.at(0);
    if (!group.ipc)
        group.ipc = std::make_shared<IPC>();
    return *group.ipc;
}

void MessageORI::setIds(quint64 hl7OrderId, quint64 procedureId, quint64 stepId)
{
    guarded("Cannot set IDs in response message. ", [&] {
        IPC& ipc = firstIpc();
        ipc.scheduledProcedureStepId.entityIdentifier = QString::number(stepId);
        ipc.requestedProcedureId.entityIdentifier = QString::number(procedureId);
        // Only the order id goes to the ORC; the OBRs are left as they are.
        setOrderId(*groups.at(0).orc, hl7OrderId);
    });
}

void MessageORI::setStudyUid(const QString& uid)
{
    guarded("Cannot set study UID in response message. ", [&] { firstIpc().studyInstanceUid.entityIdentifier = uid; });
}

}
