#include "dimse/FinalResponseWatch.h"

#include <algorithm>

namespace Dicom {

namespace {

constexpr unsigned char watchedCommandBit = 0x01;
constexpr unsigned char watchedLastBit = 0x02;
constexpr uint16_t watchedCommandField = 0x0100;
constexpr uint16_t watchedStatus = 0x0900;
constexpr uint16_t watchedResponseBit = 0x8000;
constexpr uint16_t watchedPending = 0xFF00;
constexpr uint16_t watchedPendingWithWarning = 0xFF01;
// Tag and length of an implicit VR little endian element.
constexpr size_t watchedElementHead = 8;

uint16_t watchedLittle16(const std::string& bytes, size_t at)
{
    return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
}

uint32_t watchedLittle32(const std::string& bytes, size_t at)
{
    return uint32_t(watchedLittle16(bytes, at)) | (uint32_t(watchedLittle16(bytes, at + 2)) << 16);
}

}  // namespace

bool FinalResponseWatch::follow(const unsigned char* bytes, size_t length)
{
    bool ended = false;
    while (length > 0) {
        const PdvItems::Step step = m_items.next(bytes, length);
        bytes += step.used;
        length -= step.used;
        if (step.began)
            m_command = (m_items.controlHeader() & watchedCommandBit) != 0;
        if (m_command && step.valueLength > 0)
            m_commandSet.append(reinterpret_cast<const char*>(step.value),
                                std::min(step.valueLength, commandBytes - std::min(commandBytes, m_commandSet.size())));
        if (step.ended)
            ended = endItem() || ended;
    }
    return ended;
}

bool FinalResponseWatch::endItem()
{
    if (!m_command || (m_items.controlHeader() & watchedLastBit) == 0)
        return false;
    const bool final = isFinalResponse();
    m_commandSet.clear();
    return final;
}

bool FinalResponseWatch::isFinalResponse() const
{
    uint16_t field = 0;
    uint32_t status = watchedPending;
    for (size_t at = 0; at + watchedElementHead <= m_commandSet.size();) {
        const uint16_t element = watchedLittle16(m_commandSet, at + 2);
        const uint32_t length = watchedLittle32(m_commandSet, at + 4);
        const size_t value = at + watchedElementHead;
        if (length == sizeof(uint16_t) && value + length <= m_commandSet.size()) {
            if (element == watchedCommandField)
                field = watchedLittle16(m_commandSet, value);
            else if (element == watchedStatus)
                status = watchedLittle16(m_commandSet, value);
        }
        at = value + length;
    }
    return (field & watchedResponseBit) != 0 && status != watchedPending && status != watchedPendingWithWarning;
}

}
