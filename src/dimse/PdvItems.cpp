/*
 * Parses P-DATA bytes in two alternating states: it gathers a six-byte head, across calls if need
 * be, then hands out the value as pointers into the caller's input. The head's fill count tells
 * which state holds.
 */
#include "dimse/PdvItems.h"

#include <algorithm>

namespace Dicom {

PdvItems::Step PdvItems::next(const unsigned char* bytes, size_t length)
{
    Step step;
    if (m_headFill == headLength) {
        step.used = size_t(std::min<uint64_t>(m_valueLeft, length));
        step.value = bytes;
        step.valueLength = step.used;
        m_valueLeft -= step.used;
        step.ended = m_valueLeft == 0;
        if (step.ended)
            m_headFill = 0;
        return step;
    }
    step.used = std::min(headLength - m_headFill, length);
    std::copy(bytes, bytes + step.used, m_head + m_headFill);
    m_headFill += step.used;
    if (m_headFill < headLength)
        return step;
    const uint64_t itemLength
        = (uint64_t(m_head[0]) << 24) | (uint64_t(m_head[1]) << 16) | (uint64_t(m_head[2]) << 8) | uint64_t(m_head[3]);
    // A length of 10 leaves 8 value bytes; 2 or less leaves none instead of wrapping below zero.
    m_valueLeft = itemLength > headAfterLength ? itemLength - headAfterLength : 0;
    step.began = true;
    step.ended = m_valueLeft == 0;
    if (step.ended)
        m_headFill = 0;
    return step;
}

void PdvItems::reset()
{
    m_headFill = 0;
    m_valueLeft = 0;
}

}
