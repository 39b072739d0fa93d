#pragma once

#include "hl7/segments/PID.h"
#include "hl7/segments/PV1.h"
#include "hl7/segments/SegmentGroup.h"

namespace hl7 {

// One patient of an OMG or OMI order; the PD1 list is read in OMI only.
struct PatientGroup {
    std::shared_ptr<PID> pid;
    SegmentList pd1;
    SegmentList notes;
    SegmentList nextOfKin;
    // PV1 heads with their PV2 children.
    std::vector<SegmentGroup> visits;
    // IN1, IN2 and IN3 in arrival order.
    SegmentList insurance;
    SegmentList guarantors;
    SegmentList allergies;

    // The PV1 of the first visit, or none.
    std::shared_ptr<PV1> firstVisit() const
    {
        return visits.empty() ? nullptr : std::dynamic_pointer_cast<PV1>(visits.front().head);
    }
};

}
