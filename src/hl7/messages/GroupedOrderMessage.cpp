#include "hl7/messages/GroupedOrderMessage.h"

#include "hl7/segments/v251/TQ1.h"

namespace hl7 {

bool GroupedOrderMessage::parse(const SegmentList& segments, ErrorRecord& error)
{
    SegmentWalk walk(segments, 0);
    if (walk.type() != SegmentType::MSH)
        return walk.fail(error);
    msh = walk.takeAs<MSH>();
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        if (type == SegmentType::SFT && notes.empty() && patients.empty() && !orderOpen()) {
            software.push_back(walk.take());
        } else if (type == SegmentType::NTE && patients.empty() && !orderOpen()) {
            notes.push_back(walk.take());
        } else if (type == SegmentType::PID && !orderOpen()) {
            PatientGroup group;
            if (!parsePatient(walk, group))
                return walk.fail(error);
            patients.push_back(group);
        } else if (type == SegmentType::ORC && !orderOrc()) {
            if (!parseOrder(walk))
                return walk.fail(error);
        } else {
            return walk.fail(error);
        }
    }
    return !patients.empty();
}

bool GroupedOrderMessage::parsePatient(SegmentWalk& walk, PatientGroup& group) const
{
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        const bool later = !group.insurance.empty() || !group.guarantors.empty() || !group.allergies.empty();
        const bool fromVisit = later || !group.visits.empty();
        const bool fromKin = fromVisit || !group.nextOfKin.empty();
        const SegmentType lastInsurance
            = group.insurance.empty() ? SegmentType::Other : group.insurance.back()->segmentType;
        const bool beforeFinancial = group.guarantors.empty() && group.allergies.empty();
        SegmentList* list = nullptr;
        bool accepted = true;
        switch (type) {
        case SegmentType::PID:
            if (group.pid)
                return !group.visits.empty();
            group.pid = walk.takeAs<PID>();
            continue;
        case SegmentType::PD1:
            if (!takesPatientDemographics())
                return !group.visits.empty();
            accepted = !fromKin && group.notes.empty();
            list = &group.pd1;
            break;
        case SegmentType::NTE:
            accepted = !fromKin;
            list = &group.notes;
            break;
        case SegmentType::NK1:
            accepted = !fromVisit;
            list = &group.nextOfKin;
            break;
        case SegmentType::PV1:
            if (later)
                return false;
            group.visits.push_back(readGroup(walk, SegmentType::PV2));
            continue;
        case SegmentType::IN1:
            accepted = beforeFinancial;
            list = &group.insurance;
            break;
        case SegmentType::IN2:
            accepted = beforeFinancial && lastInsurance == SegmentType::IN1;
            list = &group.insurance;
            break;
        case SegmentType::IN3:
            accepted = beforeFinancial && (lastInsurance == SegmentType::IN1 || lastInsurance == SegmentType::IN2);
            list = &group.insurance;
            break;
        case SegmentType::GT1:
            accepted = group.allergies.empty();
            list = &group.guarantors;
            break;
        case SegmentType::AL1:
            list = &group.allergies;
            break;
        default:
            return !group.visits.empty();
        }
        if (!accepted)
            return false;
        list->push_back(walk.take());
    }
    return !group.visits.empty();
}

SegmentGroup GroupedOrderMessage::readGroup(SegmentWalk& walk, SegmentType childType)
{
    SegmentGroup group{walk.take(), {}};
    while (walk.type() == childType)
        group.children.push_back(walk.take());
    return group;
}

void GroupedOrderMessage::appendGroups(SegmentList& list, const std::vector<SegmentGroup>& groups)
{
    for (const SegmentGroup& group : groups) {
        list.push_back(group.head);
        list.insert(list.end(), group.children.begin(), group.children.end());
    }
}

SegmentList GroupedOrderMessage::headerAndPatientSegments() const
{
    SegmentList list = software;
    list.insert(list.end(), notes.begin(), notes.end());
    for (const PatientGroup& group : patients) {
        list.push_back(group.pid);
        for (const SegmentList* part : {&group.pd1, &group.notes, &group.nextOfKin})
            list.insert(list.end(), part->begin(), part->end());
        appendGroups(list, group.visits);
        for (const SegmentList* part : {&group.insurance, &group.guarantors, &group.allergies})
            list.insert(list.end(), part->begin(), part->end());
    }
    return list;
}

std::shared_ptr<PV1> GroupedOrderMessage::firstVisit() const
{
    return patients.empty() ? nullptr : patients.front().firstVisit();
}

OrderMessage::PatientParts GroupedOrderMessage::patientParts(const std::shared_ptr<OBR>& obr,
                                                             const std::vector<SegmentGroup>& observations) const
{
    PatientParts parts;
    if (!patients.empty())
        parts.pid = patients.front().pid;
    parts.pv1 = firstVisit();
    parts.obr = obr;
    for (const SegmentGroup& group : observations)
        parts.observations.push_back(std::dynamic_pointer_cast<OBX>(group.head));
    return parts;
}

QDateTime GroupedOrderMessage::timingStart(const std::vector<SegmentGroup>& timings)
{
    for (const SegmentGroup& group : timings) {
        const auto timing = std::dynamic_pointer_cast<v251::TQ1>(group.head);
        if (timing && timing->startDateTime.isValid())
            return timing->startDateTime;
    }
    return QDateTime();
}

}
