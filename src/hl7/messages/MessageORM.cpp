/*
 * Reads a general order by recursive descent: parse hands one SegmentWalk to the patient reader
 * and then to the order reader, which call smaller group readers in turn. Each reader takes its
 * own segments and leaves the walk at the first foreign one, so the caller can judge it. Segments
 * that later conversions need go into typed members, the others into otherSegments in arrival
 * order. segments() merges the two again, and the info methods convert the typed members.
 */
#include "hl7/messages/MessageORM.h"

namespace hl7 {

namespace {

// The segments that can open an order detail; parseOrderDetail takes one of them per call.
bool isDetailSegment(SegmentType type)
{
    return type == SegmentType::OBR || type == SegmentType::RQD || type == SegmentType::RXO || type == SegmentType::ODT
        || type == SegmentType::RQ1 || type == SegmentType::ODS;
}

}

bool MessageORM::parse(const SegmentList& segments, ErrorRecord& error)
{
    SegmentWalk walk(segments, 0);
    // The empty list is tested first, so type() is asked only when there is a segment.
    if (segments.empty() || walk.type() != SegmentType::MSH)
        return walk.fail(error);
    msh = walk.takeAs<MSH>();
    // Only this list is reset. A pid or orc kept from an earlier parse would make the readers
    // refuse the new one, so each message needs a fresh object.
    otherSegments.clear();
    bool patient = false;
    bool order = false;
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        if (type == SegmentType::NTE && !patient && !order) {
            otherSegments.push_back(walk.take());
        } else if (type == SegmentType::PID && !patient && !order) {
            if (!parsePatient(walk))
                return walk.fail(error);
            patient = true;
        } else if (type == SegmentType::ORC && patient) {
            // A second ORC also comes here and is refused inside parseOrder, because orc is
            // already set.
            if (!parseOrder(walk))
                return walk.fail(error);
            order = true;
        } else {
            return walk.fail(error);
        }
    }
    // The order is optional: a header and a patient are enough.
    return patient;
}

// Reads the patient group from PID on. The flags record which kinds were seen, and each case
// refuses a segment that comes after a kind it must precede: PD1 after a note, PV1 after
// insurance, IN1 after a guarantor.
bool MessageORM::parsePatient(SegmentWalk& walk)
{
    bool note = false;
    bool insurance = false;
    bool guarantor = false;
    bool allergy = false;
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        const bool afterPid = pid != nullptr;
        bool accepted = true;
        switch (type) {
        case SegmentType::PID:
            accepted = !afterPid;
            if (accepted)
                pid = walk.takeAs<PID>();
            break;
        case SegmentType::PD1:
            accepted = afterPid && !note && !pv1 && !insurance && !guarantor;
            break;
        case SegmentType::NTE:
            accepted = afterPid && !pv1 && !insurance && !guarantor;
            note = note || accepted;
            break;
        case SegmentType::PV1:
            // parseVisit stands last because it moves the walk; the order checks must have passed
            // before anything is taken.
            accepted = afterPid && !pv1 && !guarantor && !insurance && !allergy && parseVisit(walk);
            break;
        case SegmentType::GT1:
            accepted = afterPid && !allergy;
            guarantor = guarantor || accepted;
            break;
        case SegmentType::IN1:
            accepted = afterPid && !guarantor && parseInsurance(walk);
            insurance = insurance || accepted;
            break;
        case SegmentType::AL1:
            accepted = afterPid;
            allergy = allergy || accepted;
            break;
        default:
            // A foreign segment ends the group, which is good if a PID was read. An IN2 without
            // its IN1 also ends it here and is then refused by parse.
            return afterPid;
        }
        if (!accepted)
            return false;
        // These three were taken from the walk in their own cases. Taking once more would swallow
        // the segment after them.
        const bool consumed = type == SegmentType::PID || type == SegmentType::PV1 || type == SegmentType::IN1;
        if (!consumed)
            otherSegments.push_back(walk.take());
    }
    return pid != nullptr;
}

// Reads one PV1 and the PV2 segments behind it; a PV2 before the PV1 or a second PV1 breaks the
// group.
bool MessageORM::parseVisit(SegmentWalk& walk)
{
    bool read = false;
    while (!walk.atEnd()) {
        if (walk.type() == SegmentType::PV1) {
            if (read)
                return false;
            pv1 = walk.takeAs<PV1>();
            read = true;
        } else if (walk.type() == SegmentType::PV2) {
            if (!read)
                return false;
            otherSegments.push_back(walk.take());
        } else {
            break;
        }
    }
    return read;
}

// Reads one insurance: IN1, then IN2 segments, then IN3 segments, which need an IN2 before them.
// IN1 IN2 IN2 IN3 passes, IN1 IN3 stops at the IN3, and a second IN1 directly behind the group is
// refused.
bool MessageORM::parseInsurance(SegmentWalk& walk)
{
    bool first = true;
    bool second = false;
    bool third = false;
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        if (type == SegmentType::IN1 && first) {
            first = false;
        } else if (type == SegmentType::IN2 && !first && !third) {
            second = true;
        } else if (type == SegmentType::IN3 && second) {
            third = true;
        } else if (type == SegmentType::IN1 || type == SegmentType::IN2 || type == SegmentType::IN3) {
            return false;
        } else {
            break;
        }
        otherSegments.push_back(walk.take());
    }
    return true;
}

// Reads ORC, the order detail, FT1, CTI and one BLG, in that order. The flags close the earlier
// places: once a CTI is read, a detail or an FT1 is refused, while further CTI segments pass until
// the BLG.
bool MessageORM::parseOrder(SegmentWalk& walk)
{
    bool financial = false;
    bool charge = false;
    bool billing = false;
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        const bool afterOrc = orc != nullptr;
        if (type == SegmentType::ORC) {
            if (afterOrc)
                return false;
            orc = walk.takeAs<ORC>();
        } else if (isDetailSegment(type)) {
            if (!afterOrc || charge || billing || financial || !parseOrderDetail(walk))
                return false;
        } else if (type == SegmentType::FT1 && takesFinancialTransactions()) {
            // In a version without financial transactions an FT1 does not get here; it ends the
            // loop as a foreign segment and parse refuses it.
            if (!afterOrc || charge || billing)
                return false;
            financial = true;
            otherSegments.push_back(walk.take());
        } else if (type == SegmentType::CTI) {
            if (!afterOrc || billing)
                return false;
            charge = true;
            otherSegments.push_back(walk.take());
        } else if (type == SegmentType::BLG) {
            if (!afterOrc || billing)
                return false;
            billing = true;
            otherSegments.push_back(walk.take());
        } else if (type == SegmentType::ZDS) {
            // ZDS may stand at any place after the ORC, and a later one replaces an earlier one.
            // It also ends the order detail: in ORC OBR ZDS OBX the OBX no longer has a group and
            // parse fails on it.
            if (!afterOrc)
                return false;
            zds = walk.takeAs<ZDS>();
        } else {
            break;
        }
    }
    return orc != nullptr;
}

// Reads the detail segment, its notes, the version's list and then the observations. A note after
// the list is refused; notes after an OBX are taken by parseObservations.
bool MessageORM::parseOrderDetail(SegmentWalk& walk)
{
    bool first = false;
    bool list = false;
    bool observed = false;
    while (!walk.atEnd()) {
        const SegmentType type = walk.type();
        if (isDetailSegment(type)) {
            if (first)
                return false;
            first = true;
            // Only OBR gets a typed member, since the conversions read it; the other detail kinds
            // are just kept.
            if (type == SegmentType::OBR)
                obr = walk.takeAs<OBR>();
            else
                otherSegments.push_back(walk.take());
        } else if (type == SegmentType::NTE) {
            if (!first || list || observed)
                return false;
            otherSegments.push_back(walk.take());
        } else if (type == detailListType()) {
            // CTD may come once, while the other list type, DG1, may repeat.
            if (!first || observed || (list && type == SegmentType::CTD))
                return false;
            list = true;
            otherSegments.push_back(walk.take());
        } else if (type == SegmentType::OBX) {
            if (!first || !parseObservations(walk))
                return false;
            observed = true;
        } else {
            break;
        }
    }
    return first;
}

// Reads OBX segments, each with the notes that follow it. A note before the first OBX is not
// taken.
bool MessageORM::parseObservations(SegmentWalk& walk)
{
    bool read = false;
    while (!walk.atEnd()) {
        if (walk.type() == SegmentType::OBX) {
            observations.push_back(walk.takeAs<OBX>());
            read = true;
        } else if (walk.type() == SegmentType::NTE && read) {
            otherSegments.push_back(walk.take());
        } else {
            break;
        }
    }
    return read;
}

SegmentList MessageORM::segments() const
{
    SegmentList list;
    // The cursor only moves forward through otherSegments. A run copies the segments of one type
    // standing at the cursor and adds nothing if another type stands there, so the runs below must
    // follow the order in which parse accepts the types.
    size_t cursor = 0;
    const auto run = [&](SegmentType type) {
        while (cursor < otherSegments.size() && otherSegments[cursor]->segmentType == type)
            list.push_back(otherSegments[cursor++]);
    };
    const auto add = [&list](const std::shared_ptr<Segment>& segment) {
        if (segment)
            list.push_back(segment);
    };
    run(SegmentType::NTE);
    add(pid);
    run(SegmentType::PD1);
    run(SegmentType::NTE);
    if (pv1) {
        add(pv1);
        run(SegmentType::PV2);
    }
    for (SegmentType type : {SegmentType::IN1, SegmentType::IN2, SegmentType::IN3, SegmentType::GT1, SegmentType::AL1})
        run(type);
    // Without an ORC there is no order part, and zds, obr and observations are not written.
    if (!orc)
        return list;
    add(orc);
    // Written directly after the ORC wherever it arrived; parseOrder accepts it there as well.
    add(zds);
    if (obr) {
        add(obr);
        run(SegmentType::NTE);
        run(detailListType());
    }
    for (const auto& observation : observations) {
        add(observation);
        run(SegmentType::NTE);
    }
    if (takesFinancialTransactions())
        run(SegmentType::FT1);
    run(SegmentType::CTI);
    run(SegmentType::BLG);
    return list;
}

PatientInfo MessageORM::patientInfo() const
{
    return convertPatient({pid, pv1, obr, observations});
}

// Needs an order with an OBR, which is read without a check. ZDS is optional: without it the study
// UID stays as convertProcedure left it.
ProcedureInfo MessageORM::procedureInfo() const
{
    ProcedureInfo info = convertProcedure(obr, pv1);
    info.accessionNumber = indexedText(obr->placerField1, "OBR", 18);
    if (zds)
        info.studyInstanceUid = checkedStudyUid(zds->studyInstanceUid, "ZDS", 1);
    return info;
}

StepInfo MessageORM::stepInfo() const
{
    // Stays a null date-time when there is no ORC or its timing list is empty; otherwise the first
    // timing gives the start.
    QDateTime start;
    if (orc && !orc->quantityTiming.empty())
        start = orc->quantityTiming.front().startDateTime;
    StepInfo step = convertStep(start, obr);
    // obr is dereferenced, so the caller must have an order with an OBR here too.
    fillStepFromObr(step, *obr);
    return step;
}

quint64 MessageORM::obrFillerOrderId() const
{
    // Without an OBR the result is 0.
    return obr ? numberOf(obr->fillerOrderNumber.entityIdentifier) : 0;
}

quint64 MessageORM::obrFillerField1Id() const
{
    return obr ? numberOf(obr->fillerField1) : 0;
}

}
