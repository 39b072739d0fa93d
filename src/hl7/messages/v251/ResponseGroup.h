#pragma once

#include "hl7/segments/OBR.h"
#include "hl7/segments/SegmentGroup.h"
#include "hl7/segments/ZDS.h"
#include "hl7/segments/v251/IPC.h"

namespace hl7::v251 {

// One patient and order of an ORG or ORI response; ZDS and CTI belong to ORG, the IPC to ORI.
struct ResponseGroup {
    // PID heads with their NTE children.
    std::vector<SegmentGroup> patients;
    std::shared_ptr<hl7::ORC> orc;
    std::shared_ptr<ZDS> zds;
    // TQ1 heads with their TQ2 children.
    std::vector<SegmentGroup> timings;
    std::vector<std::shared_ptr<hl7::OBR>> obrs;
    SegmentList notes;
    SegmentList trials;
    std::shared_ptr<IPC> ipc;

    bool orderPresent() const
    {
        return (orc && (zds || ipc)) || !timings.empty() || !obrs.empty() || !notes.empty() || !trials.empty();
    }
};

}
