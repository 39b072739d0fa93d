/*
 * Parses, writes and converts the OMG order with its nested prior results. parseOrder fills the
 * order member from the walk and passes each PID to parsePriorResult, which in turn uses
 * parsePriorOrder for the order inside. The sequence of segments is kept by ranks: a list takes a
 * segment only while the lists ranked after it are empty. segments writes the same structure back,
 * and the info methods read the filled order, so they belong after a successful parse.
 */
#include "hl7/messages/v251/MessageOMG.h"

namespace hl7::v251 {

namespace {

// The ranks of the order's lists: a segment of one rank is taken only while the lists of later
// ranks are empty.
enum Rank { Notes, Contacts, Diagnoses, Observations, PriorResults, Financial, Trials, Billing, RankCount };

}

// ORC, ZDS and OBR count only together, while a single timing, observation, prior result, FT1, CTI
// or BLG opens the order on its own. segments() leaves the order out when this is false.
bool OmgOrderGroup::isOpen() const
{
    return (orc && zds && obr) || !timings.empty() || !observations.empty() || !priorResults.empty()
        || !financialTransactions.empty() || !clinicalTrials.empty() || !billing.empty();
}

// Looks at the ranks after the given one and not at the rank itself, so a list can keep growing.
// For Diagnoses, rank 2, it checks ranks 3 to 7; with -1 it checks all eight, which keeps ZDS, TQ1
// and OBR in front of the lists.
bool MessageOMG::laterListsEmpty(int rank) const
{
    // The sizes must stand in the sequence of the Rank enum, because the loop below uses the rank
    // as index. A new list needs its place in both.
    const size_t sizes[RankCount]
        = {order.notes.size(),          order.contacts.size(),     order.diagnoses.size(),
           order.observations.size(),   order.priorResults.size(), order.financialTransactions.size(),
           order.clinicalTrials.size(), order.billing.size()};
    for (int later = rank + 1; later < RankCount; ++later) {
        if (sizes[later] != 0)
            return false;
    }
    return true;
}

// Fills the order until the segments run out, a second ORC comes up or a type appears that the
// switch does not know; it succeeds only with both ORC and OBR taken. ORC, ZDS, TQ1, OBR, NTE, DG1
// is accepted, but one more NTE then fails, as diagnoses rank after notes.
bool MessageOMG::parseOrder(SegmentWalk& walk)
{
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        if (type == SegmentType::ORC) {
            // The second ORC is not taken: the walk still stands on it when the method returns.
            if (order.orc)
                break;
            order.orc = walk.takeAs<hl7::ORC>();
            continue;
        }
        const auto lists = [&](int rank, SegmentList& list) {
            if (!laterListsEmpty(rank))
                return false;
            list.push_back(walk.take());
            return true;
        };
        bool accepted = true;
        switch (type) {
        case SegmentType::ZDS:
            // The ZDS fits once, after the ORC and before the first TQ1 or the OBR.
            accepted = !order.zds && order.timings.empty() && !order.obr && laterListsEmpty(-1);
            if (accepted)
                order.zds = walk.takeAs<ZDS>();
            break;
        case SegmentType::TQ1:
            accepted = !order.obr && laterListsEmpty(-1);
            // TQ2 has no case of its own in this switch, so it has to be consumed together with
            // its TQ1.
            if (accepted)
                order.timings.push_back(readGroup(walk, SegmentType::TQ2));
            break;
        case SegmentType::OBR:
            accepted = !order.obr && laterListsEmpty(-1);
            if (accepted)
                order.obr = walk.takeAs<hl7::OBR>();
            break;
        case SegmentType::NTE:
            // The list cases do not ask for the OBR themselves. An NTE right after the ORC is
            // taken, but a following OBR is then refused because the notes are no longer empty, so
            // the parse still ends in false.
            accepted = lists(Notes, order.notes);
            break;
        case SegmentType::CTD:
            accepted = lists(Contacts, order.contacts);
            break;
        case SegmentType::DG1:
            accepted = lists(Diagnoses, order.diagnoses);
            break;
        case SegmentType::OBX:
            accepted = laterListsEmpty(Observations);
            // NTEs behind an OBX are read as its children; as segments of the order they would be
            // refused, since an observation closes the order's notes.
            if (accepted)
                order.observations.push_back(readGroup(walk, SegmentType::NTE));
            break;
        case SegmentType::PID:
            // The rank test comes first, so the walk does not move into a prior result once an
            // FT1, CTI or BLG has been taken.
            accepted = laterListsEmpty(PriorResults) && parsePriorResult(walk);
            break;
        case SegmentType::FT1:
            accepted = lists(Financial, order.financialTransactions);
            break;
        case SegmentType::CTI:
            accepted = lists(Trials, order.clinicalTrials);
            break;
        case SegmentType::BLG:
            accepted = lists(Billing, order.billing);
            break;
        default:
            return order.orc && order.obr;
        }
        // The ORC branch skips this test with its continue. For the other types it runs after the
        // segment was taken and fails an order that does not begin with its ORC.
        if (!accepted || !order.orc)
            return false;
    }
    return order.orc && order.obr;
}

// Reads PIDs, then PV1s, then optional AL1s, then an order from its ORC on. Patients, visits and
// the order are required, and the result is added to order.priorResults only when all three are
// there. Notes, timings, contacts and observations after this ORC are consumed by parsePriorOrder,
// so they land in the prior order and not in the outer one.
bool MessageOMG::parsePriorResult(SegmentWalk& walk)
{
    OmgPriorResultGroup prior;
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        const bool priorOrderEmpty = prior.order.isEmpty();
        if (type == SegmentType::PID) {
            if (!prior.visits.empty() || !prior.allergies.empty() || !priorOrderEmpty)
                return false;
            prior.patients.push_back(readGroup(walk, SegmentType::PD1));
        } else if (type == SegmentType::PV1) {
            if (prior.patients.empty() || !prior.allergies.empty() || !priorOrderEmpty)
                return false;
            prior.visits.push_back(readGroup(walk, SegmentType::PV2));
        } else if (type == SegmentType::AL1 || type == SegmentType::ORC) {
            if (prior.patients.empty() || prior.visits.empty() || !priorOrderEmpty)
                return false;
            if (type == SegmentType::AL1)
                prior.allergies.push_back(walk.take());
            else if (!parsePriorOrder(walk, prior.order))
                return false;
        } else {
            break;
        }
    }
    if (prior.patients.empty() || prior.visits.empty() || prior.order.isEmpty())
        return false;
    order.priorResults.push_back(prior);
    return true;
}

// Reads ORC and OBR, then timings, notes, contacts and observations, where each list closes the
// ones before it. Unlike in the outer order, TQ1 comes after the OBR here. A segment of another
// type is left on the walk for parsePriorResult.
bool MessageOMG::parsePriorOrder(SegmentWalk& walk, OmgPriorOrderGroup& prior)
{
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        const bool headed = prior.orc && prior.obr;
        const bool noObservations = prior.observations.empty();
        if (type == SegmentType::ORC) {
            // isEmpty() is still true while only the ORC is set, so the ORC needs a test of its
            // own to refuse a second one.
            if (!prior.isEmpty() || prior.orc)
                return false;
            prior.orc = walk.takeAs<hl7::ORC>();
        } else if (type == SegmentType::OBR) {
            if (!prior.orc || prior.obr || !prior.timings.empty() || !prior.notes.empty() || !prior.contacts.empty()
                || !noObservations)
                return false;
            prior.obr = walk.takeAs<hl7::OBR>();
        } else if (type == SegmentType::TQ1) {
            if (!headed || !prior.notes.empty() || !prior.contacts.empty() || !noObservations)
                return false;
            prior.timings.push_back(readGroup(walk, SegmentType::TQ2));
        } else if (type == SegmentType::NTE) {
            if (!headed || !prior.contacts.empty() || !noObservations)
                return false;
            prior.notes.push_back(walk.take());
        } else if (type == SegmentType::CTD) {
            if (!headed || !noObservations)
                return false;
            prior.contacts.push_back(walk.take());
        } else if (type == SegmentType::OBX) {
            if (!headed)
                return false;
            prior.observations.push_back(readGroup(walk, SegmentType::NTE));
        } else {
            break;
        }
    }
    return prior.orc && prior.obr;
}

SegmentList MessageOMG::segments() const
{
    SegmentList list = headerAndPatientSegments();
    if (!order.isOpen())
        return list;
    // An order can be open through one list alone, so ORC, ZDS and OBR may be null here and are
    // then left out.
    const auto add = [&list](const std::shared_ptr<Segment>& segment) {
        if (segment)
            list.push_back(segment);
    };
    const auto addAll
        = [&list](const SegmentList& segments) { list.insert(list.end(), segments.begin(), segments.end()); };
    add(order.orc);
    add(order.zds);
    appendGroups(list, order.timings);
    add(order.obr);
    addAll(order.notes);
    addAll(order.contacts);
    addAll(order.diagnoses);
    appendGroups(list, order.observations);
    for (const OmgPriorResultGroup& prior : order.priorResults) {
        appendGroups(list, prior.patients);
        appendGroups(list, prior.visits);
        addAll(prior.allergies);
        if (prior.order.isEmpty())
            continue;
        add(prior.order.orc);
        add(prior.order.obr);
        // The timings follow the OBR here, as parsePriorOrder expects them; the outer order has
        // them before it.
        appendGroups(list, prior.order.timings);
        addAll(prior.order.notes);
        addAll(prior.order.contacts);
        appendGroups(list, prior.order.observations);
    }
    addAll(order.financialTransactions);
    addAll(order.clinicalTrials);
    addAll(order.billing);
    return list;
}

PatientInfo MessageOMG::patientInfo() const
{
    return convertPatient(patientParts(order.obr, order.observations));
}

// Needs an order with an OBR, which a successful parseOrder ensures. The accession number is
// OBR-18 and the study UID is ZDS-1; without a ZDS the UID stays as convertProcedure left it.
ProcedureInfo MessageOMG::procedureInfo() const
{
    ProcedureInfo info = convertProcedure(order.obr, firstVisit());
    info.accessionNumber = indexedText(order.obr->placerField1, "OBR", 18);
    if (order.zds)
        info.studyInstanceUid = checkedStudyUid(order.zds->studyInstanceUid, "ZDS", 1);
    return info;
}

StepInfo MessageOMG::stepInfo() const
{
    StepInfo step = convertStep(timingStart(order.timings), order.obr);
    fillStepFromObr(step, *order.obr);
    return step;
}

// Gives 0 without an OBR. The status message carries the procedure id in this same field, and the
// step id in the one read below.
quint64 MessageOMG::obrFillerOrderId() const
{
    return order.obr ? numberOf(order.obr->fillerOrderNumber.entityIdentifier) : 0;
}

quint64 MessageOMG::obrFillerField1Id() const
{
    return order.obr ? numberOf(order.obr->fillerField1) : 0;
}

}
