#pragma once

#include "hl7/segments/Segment.h"

namespace hl7 {

// A position in a message's segment list, as the grammar readers of the order and response
// messages move through it.
class SegmentWalk {
public:
    explicit SegmentWalk(const SegmentList& segments, size_t start = 1) : m_segments(segments), m_at(start) { }

    bool atEnd() const { return m_at >= m_segments.size(); }
    // Other past the end.
    SegmentType type() const { return atEnd() ? SegmentType::Other : m_segments[m_at]->segmentType; }
    const std::shared_ptr<Segment>& current() const { return m_segments[m_at]; }
    std::shared_ptr<Segment> take() { return m_segments[m_at++]; }
    template <typename T>
    std::shared_ptr<T> takeAs()
    {
        return std::dynamic_pointer_cast<T>(take());
    }
    size_t position() const { return m_at; }

    // A segment sequence error at the current segment (1-based, MSH 1), or after the last one
    // without a segment id; false.
    bool fail(ErrorRecord& error) const;

private:
    const SegmentList& m_segments;
    size_t m_at;
};

}
