#include "dimse/FinalResponseWatch.h"

#include <cstdint>

namespace Dicom {

namespace {

constexpr unsigned char watchedCommandBit = 0x01;
constexpr unsigned char watchedLastBit = 0x02;
constexpr uint16_t watchedResponseBit = 0x8000;
constexpr uint16_t watchedPending = 0xFF00;
constexpr uint16_t watchedPendingWithWarning = 0xFF01;

}  // namespace

bool FinalResponseWatch::follow(const unsigned char* bytes, size_t length)
{
    bool ended = false;
    while (length > 0) {
        const PdvItems::Step step = m_items.next(bytes, length);
        bytes += step.used;
        length -= step.used;
        if (step.began)
            beginItem();
        if (m_command && step.valueLength > 0)
            m_commandSet->feed(step.value, step.valueLength);
        if (step.ended)
            ended = endItem() || ended;
    }
    return ended;
}

void FinalResponseWatch::beginItem()
{
    m_command = (m_items.controlHeader() & watchedCommandBit) != 0;
    if (!m_command || m_commandSet)
        return;
    DataSetStructure::Options options;
    options.command = true;
    m_commandSet = std::make_unique<DataSetStructure>(DataSetStructure::Encoding::ImplicitLittle, options);
}

bool FinalResponseWatch::endItem()
{
    if (!m_command || (m_items.controlHeader() & watchedLastBit) == 0)
        return false;
    const bool final = isFinalResponse();
    m_commandSet.reset();
    return final;
}

bool FinalResponseWatch::isFinalResponse() const
{
    const uint16_t field = m_commandSet->commandField().value_or(0);
    const uint16_t status = m_commandSet->status().value_or(watchedPending);
    return (field & watchedResponseBit) != 0 && status != watchedPending && status != watchedPendingWithWarning;
}

}
