/*
 * Splits the bytes into PDV items, feeds command fragments to a DataSetStructure and classifies
 * each command set once its last fragment ends. The parser and the unfinished command set are
 * members, so a call may stop in the middle of an item; the bytes must come in order and without
 * gaps.
 */
#include "dimse/FinalResponseWatch.h"

#include <cstdint>

namespace Dicom {

namespace {

constexpr unsigned char watchedCommandBit = 0x01;
constexpr unsigned char watchedLastBit = 0x02;
constexpr uint16_t watchedResponseBit = 0x8000;
constexpr uint16_t watchedPending = 0xFF00;
constexpr uint16_t watchedPendingWithWarning = 0xFF01;
constexpr uint16_t watchedCancelRequest = 0x0FFF;

}  // namespace

FinalResponseWatch::Ended FinalResponseWatch::follow(const unsigned char* bytes, size_t length)
{
    Ended ended = Ended::Nothing;
    while (length > 0) {
        const PdvItems::Step step = m_items.next(bytes, length);
        bytes += step.used;
        length -= step.used;
        if (step.began)
            beginItem();
        if (m_command && step.valueLength > 0)
            m_commandSet->feed(step.value, step.valueLength);
        const Ended item = step.ended ? endItem() : Ended::Nothing;
        // The last command set ended wins: a pending response followed by a final one in the same
        // bytes gives FinalResponse.
        if (item != Ended::Nothing)
            ended = item;
    }
    return ended;
}

void FinalResponseWatch::beginItem()
{
    m_command = (m_items.controlHeader() & watchedCommandBit) != 0;
    // A command set may span several items; its follower is kept so that the next fragment
    // continues it.
    if (!m_command || m_commandSet)
        return;
    DataSetStructure::Options options;
    options.command = true;
    // DICOM encodes command sets in implicit VR little endian, whatever transfer syntax was
    // negotiated.
    m_commandSet = std::make_unique<DataSetStructure>(DataSetStructure::Encoding::ImplicitLittle, options);
}

FinalResponseWatch::Ended FinalResponseWatch::endItem()
{
    // A control header of 0x03 ends a command set, 0x01 means more of it follows, and 0x02 ends a
    // data set, which is not reported.
    if (!m_command || (m_items.controlHeader() & watchedLastBit) == 0)
        return Ended::Nothing;
    // A command set without a readable command field is treated like a C-CANCEL and gives Nothing.
    const Ended ended = kindOf(m_commandSet->commandField().value_or(watchedCancelRequest), m_commandSet->status());
    m_commandSet.reset();
    return ended;
}

FinalResponseWatch::Ended FinalResponseWatch::kindOf(uint16_t commandField, std::optional<uint16_t> status)
{
    if ((commandField & watchedResponseBit) == 0)
        return commandField == watchedCancelRequest ? Ended::Nothing : Ended::Request;
    // A response without a status counts as pending, so it is not reported as final.
    const uint16_t value = status.value_or(watchedPending);
    return value == watchedPending || value == watchedPendingWithWarning ? Ended::PendingResponse
                                                                         : Ended::FinalResponse;
}

}
