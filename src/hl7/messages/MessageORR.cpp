/*
 * Reads and writes order responses as a tree of patients and their orders. parse checks MSH and
 * MSA itself and passes each later segment to take, which uses the state and the last patient and
 * order to decide where it belongs. segments() flattens the tree again. setIds and setStudyUid
 * work on the first order of the first patient, which must exist by then.
 */
#include "hl7/messages/MessageORR.h"

namespace hl7 {

namespace {

// The last group opened: none yet, a patient or an order. parse owns the value and take updates
// it.
enum State { AfterMsa, AfterPid, AfterOrder };

// An order needs both before it can take notes or a CTI, or before the next group may open.
bool complete(const OrrOrderGroup& order)
{
    return order.orc && order.obr;
}

}

bool MessageORR::parse(const SegmentList& segments, ErrorRecord& error)
{
    if (segments.empty() || segments[0]->segmentType != SegmentType::MSH)
        return failAt(error, segments, 0);
    msh = std::dynamic_pointer_cast<MSH>(segments[0]);
    // Index 1 is reported both for a wrong second segment and for a missing one.
    if (segments.size() < 2 || segments[1]->segmentType != SegmentType::MSA)
        return failAt(error, segments, 1);
    msa = std::dynamic_pointer_cast<MSA>(segments[1]);
    int state = AfterMsa;
    for (size_t i = 2; i < segments.size(); ++i) {
        if (!take(segments[i], state))
            return failAt(error, segments, i);
    }
    // A following PID or ORC checks that the order before it is complete; the last order has no
    // follower and is checked here.
    if (!patients.empty() && !patients.back().orders.empty() && !patients.back().orders.back().obr) {
        failAt(error, segments, segments.size());
        // The place after the end has no segment, so the number of the last one is reported: 4 for
        // a message of four segments.
        error.segmentSequence = int(segments.size());
        return false;
    }
    return true;
}

bool MessageORR::take(const std::shared_ptr<Segment>& segment, int& state)
{
    // Looked up anew for each segment, because adding a patient or an order can move the vectors'
    // elements and leave an older pointer dangling.
    OrrOrderGroup* order
        = patients.empty() || patients.back().orders.empty() ? nullptr : &patients.back().orders.back();
    switch (segment->segmentType) {
    case SegmentType::ERR:
        // ERR belongs directly after the MSA: a first note or patient closes its place.
        return patients.empty() && notes.empty() && addError(segment);
    case SegmentType::NTE:
        // A note goes to the innermost open group: the message, the patient, or an order that has
        // its OBR and no CTI yet.
        if (state == AfterMsa)
            notes.push_back(segment);
        else if (state == AfterPid && !patients.empty())
            patients.back().notes.push_back(segment);
        else if (state == AfterOrder && order && complete(*order) && !order->cti)
            order->notes.push_back(segment);
        else
            return false;
        return true;
    case SegmentType::PID:
        if (order && state == AfterOrder && !complete(*order))
            return false;
        patients.push_back({std::dynamic_pointer_cast<PID>(segment), {}, {}});
        state = AfterPid;
        return true;
    case SegmentType::ORC:
        if (order && state == AfterOrder && !complete(*order))
            return false;
        // An ORC may come without a PID; it then opens a patient group whose pid stays null.
        if (patients.empty())
            patients.push_back({});
        patients.back().orders.push_back({std::dynamic_pointer_cast<ORC>(segment), nullptr, nullptr, {}, nullptr});
        state = AfterOrder;
        return true;
    case SegmentType::OBR:
        if (state != AfterOrder || !order || order->cti || order->obr || !order->notes.empty())
            return false;
        order->obr = std::dynamic_pointer_cast<OBR>(segment);
        return true;
    case SegmentType::ZDS:
        // ZDS may come before or after the OBR, but not after the order's notes: ORC OBR NTE ZDS
        // fails at the ZDS.
        if (state != AfterOrder || !order || order->cti || order->zds || !order->notes.empty())
            return false;
        order->zds = std::dynamic_pointer_cast<ZDS>(segment);
        return true;
    case SegmentType::CTI:
        if (state != AfterOrder || !order || !complete(*order) || order->cti)
            return false;
        order->cti = segment;
        return true;
    default:
        return false;
    }
}

SegmentList MessageORR::segments() const
{
    SegmentList list;
    if (msa)
        list.push_back(msa);
    list.insert(list.end(), errors.begin(), errors.end());
    list.insert(list.end(), notes.begin(), notes.end());
    for (const OrrPatientGroup& patient : patients) {
        // take stores patient notes only after a PID, so a group without one has none to write.
        if (patient.pid) {
            list.push_back(patient.pid);
            list.insert(list.end(), patient.notes.begin(), patient.notes.end());
        }
        for (const OrrOrderGroup& order : patient.orders) {
            // ZDS is written before OBR even if it arrived after it; take accepts either order.
            const std::shared_ptr<Segment> heads[] = {order.orc, order.zds, order.obr};
            for (const std::shared_ptr<Segment>& segment : heads) {
                if (segment)
                    list.push_back(segment);
            }
            list.insert(list.end(), order.notes.begin(), order.notes.end());
            if (order.cti)
                list.push_back(order.cti);
        }
    }
    return list;
}

void MessageORR::setIds(quint64 hl7OrderId, quint64 procedureId, quint64 stepId)
{
    guarded("Cannot set IDs in response message. ", [&] {
        // at() throws std::out_of_range if there is no patient or order, the same type that is
        // thrown below for a missing OBR.
        OrrOrderGroup& order = patients.at(0).orders.at(0);
        setOrderId(*order.orc, hl7OrderId);
        if (!order.obr)
            throw std::out_of_range("the order has no OBR");
        order.obr->fillerOrderNumber.entityIdentifier = QString::number(procedureId);
        order.obr->fillerField1 = QString::number(stepId);
    });
}

void MessageORR::setStudyUid(const QString& uid)
{
    guarded("Cannot set study UID in response message. ", [&] {
        auto zds = std::make_shared<ZDS>();
        zds->studyInstanceUid = uid;
        // Replaces the whole ZDS, so nothing of an earlier one remains.
        patients.at(0).orders.at(0).zds = zds;
    });
}

}
