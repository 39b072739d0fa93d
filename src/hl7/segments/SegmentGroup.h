#pragma once

#include "hl7/segments/Segment.h"

namespace hl7 {

// A repeating group of a message: its first segment and the segments that belong to it. Copies
// share the segments.
struct SegmentGroup {
    std::shared_ptr<Segment> head;
    SegmentList children;
};

}
