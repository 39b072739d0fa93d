#pragma once

#include "hl7/segments/Segment.h"

namespace hl7 {

// The error segment; each version lays the errors out its own way.
class ERR : public Segment {
public:
    ERR() : Segment(SegmentType::ERR) { }

    // Adds one error to the segment.
    virtual void addError(const ErrorRecord& record) = 0;

    std::vector<ErrorRecord> errors;
};

}
