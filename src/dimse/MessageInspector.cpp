/*
 * Follows an association's bytes piece by piece, however the reads split them. frame() collects a
 * PDU's head, then hands its body on: an A-ASSOCIATE-AC of either direction teaches the transfer
 * syntaxes, while the peer's data PDUs are cut into fragments that feed the structure of the
 * current command or data set. The last request's command field decides whether the data set after
 * it is followed at all. Once a refusal is set, received() fails without looking at further bytes.
 */
#include "dimse/MessageInspector.h"

#include <algorithm>

namespace Dicom {

namespace {

constexpr unsigned char inspectedAcceptType = 0x02;
constexpr unsigned char inspectedDataType = 0x04;
constexpr size_t inspectedPduHead = 6;
constexpr unsigned char inspectedCommandBit = 0x01;
constexpr unsigned char inspectedLastBit = 0x02;
constexpr uint16_t inspectedStoreRequest = 0x0001;
constexpr uint16_t inspectedCancelRequest = 0x0FFF;
constexpr uint16_t inspectedStoreResponse = 0x8001;
// A-ASSOCIATE-AC: protocol version, reserved, two AE titles and 32 reserved bytes before the items.
constexpr size_t inspectedAcceptFixedFields = 68;
constexpr unsigned char inspectedContextItem = 0x21;
constexpr unsigned char inspectedSyntaxItem = 0x40;
constexpr unsigned char inspectedAcceptance = 0;

// Each byte is widened before its shift, as a plain int could overflow at 24 bits. The bytes 00 00
// 40 00 give 16384.
uint32_t inspectedBigEndian32(const unsigned char* bytes)
{
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

size_t inspectedBigEndian16(const unsigned char* bytes)
{
    return (size_t(bytes[0]) << 8) | size_t(bytes[1]);
}

std::string inspectedUid(const std::string& text)
{
    // Strips the spaces and NULs a UID may be padded with. The explicit length 2 keeps the NUL in
    // the set; without it the string would end before it.
    const size_t end = text.find_last_not_of(std::string(" \0", 2));
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

MessageInspector::MessageInspector(const Limits& limits) : m_limits(limits)
{
}

bool MessageInspector::received(const void* bytes, size_t length)
{
    if (m_refusal != Refusal::None)
        return false;
    auto next = static_cast<const unsigned char*>(bytes);
    while (length > 0 && m_refusal == Refusal::None) {
        const size_t used = frame(m_in, next, length, true);
        next += used;
        length -= used;
    }
    return m_refusal == Refusal::None;
}

void MessageInspector::sent(const void* bytes, size_t length)
{
    auto next = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        const size_t used = frame(m_out, next, length, false);
        next += used;
        length -= used;
    }
}

size_t MessageInspector::frame(Stream& stream, const unsigned char* bytes, size_t length, bool fromPeer)
{
    if (stream.headFill < inspectedPduHead) {
        // A head may arrive in parts: with 4 bytes held and 10 coming in, this takes 2 and returns
        // 2, and the caller comes back with the other 8 as body.
        const size_t count = std::min(inspectedPduHead - stream.headFill, length);
        std::copy(bytes, bytes + count, stream.head + stream.headFill);
        stream.headFill += count;
        if (stream.headFill == inspectedPduHead)
            beginPdu(stream, fromPeer);
        return count;
    }
    // Stops at the end of this PDU, so that bytes of the next one in the same read are left for
    // the next round.
    const size_t count = size_t(std::min<uint64_t>(stream.bodyLeft, length));
    if (stream.type == inspectedAcceptType)
        stream.associateAccept.append(reinterpret_cast<const char*>(bytes), count);
    else if (stream.type == inspectedDataType && fromPeer)
        dataBody(bytes, count);
    stream.bodyLeft -= count;
    if (stream.bodyLeft == 0 && m_refusal == Refusal::None)
        endPdu(stream);
    return count;
}

void MessageInspector::beginPdu(Stream& stream, bool fromPeer)
{
    stream.type = stream.head[0];
    // The length follows the type and a reserved byte, and does not count the head itself.
    stream.bodyLeft = inspectedBigEndian32(stream.head + 2);
    // Judged by the announced length, before a byte of the body is taken. With a bound of 1048576,
    // a length of exactly that passes and 1048577 is refused. PDUs sent to the peer have no bound.
    if (fromPeer && stream.bodyLeft > m_limits.pdu) {
        refuse(Refusal::Pdu, stream.bodyLeft);
        return;
    }
    // No body byte will come to end an empty PDU, so it ends here; otherwise the next PDU's head
    // would be taken for body.
    if (stream.bodyLeft == 0)
        endPdu(stream);
}

void MessageInspector::endPdu(Stream& stream)
{
    if (stream.type == inspectedAcceptType)
        readAssociateAccept(stream.associateAccept);
    stream.associateAccept.clear();
    stream.headFill = 0;
    m_items.reset();
}

void MessageInspector::readAssociateAccept(const std::string& body)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    size_t at = inspectedAcceptFixedFields;
    while (at + 4 <= body.size()) {
        // Clamped to the body, so that an item announcing more than came is not read past the end.
        // For a first item at 68 holding the 17-character UID 1.2.840.10008.1.2, the length is 25
        // and the item ends at 97; its sub-item starts at 76 and, with 4 + 17 bytes, ends at 97
        // too.
        const size_t itemEnd = std::min(body.size(), at + 4 + inspectedBigEndian16(bytes + at + 2));
        // Context item: type, reserved, length, ID, reserved, result, reserved, then sub-items.
        if (bytes[at] == inspectedContextItem && at + 8 <= itemEnd && bytes[at + 6] == inspectedAcceptance) {
            const unsigned char contextId = bytes[at + 4];
            for (size_t sub = at + 8; sub + 4 <= itemEnd;) {
                const size_t subEnd = std::min(itemEnd, sub + 4 + inspectedBigEndian16(bytes + sub + 2));
                if (bytes[sub] == inspectedSyntaxItem)
                    m_transferSyntaxes[contextId] = inspectedUid(body.substr(sub + 4, subEnd - sub - 4));
                sub = subEnd;
            }
        }
        at = itemEnd;
    }
}

void MessageInspector::dataBody(const unsigned char* bytes, size_t length)
{
    while (length > 0 && m_refusal == Refusal::None) {
        const PdvItems::Step step = m_items.next(bytes, length);
        bytes += step.used;
        length -= step.used;
        // One step may report more than one of these, so the order counts: a fragment's header
        // must choose the command or the data set before the value is fed, and the value must be
        // fed before the end is judged.
        if (step.began)
            beginFragment(m_items.contextId(), m_items.controlHeader());
        if (step.valueLength > 0)
            fragmentValue(step.value, step.valueLength);
        if (step.ended)
            endFragment();
    }
}

void MessageInspector::beginFragment(unsigned char contextId, unsigned char controlHeader)
{
    m_itemIsCommand = (controlHeader & inspectedCommandBit) != 0;
    m_itemIsLast = (controlHeader & inspectedLastBit) != 0;
    if (m_itemIsCommand) {
        // The first fragment of a new command; later fragments go on in the same structure. The
        // data set before it is dropped here, which takes dataSetParsedBytes() and dataSetExtent()
        // back to 0. Command sets are implicit VR little endian whatever the context's transfer
        // syntax.
        if (!m_command) {
            DataSetStructure::Options options;
            options.command = true;
            m_command = std::make_unique<DataSetStructure>(DataSetStructure::Encoding::ImplicitLittle, options);
            m_dataSet.reset();
            m_dataSetStarted = false;
        }
        return;
    }
    // Later fragments go on with the decision made at the first one, until the next command clears
    // the flag.
    if (m_dataSetStarted)
        return;
    m_dataSetStarted = true;
    // Without a structure in m_dataSet, fragmentValue() and dataSetEnded() pass over the bytes of
    // a C-STORE request's data set.
    m_dataSetInMemory = m_lastCommandField != inspectedStoreRequest;
    if (!m_dataSetInMemory)
        return;
    const auto syntax = m_transferSyntaxes.find(contextId);
    const std::string uid = syntax == m_transferSyntaxes.end() ? std::string() : syntax->second;
    m_dataSet = std::make_unique<DataSetStructure>(DataSetStructure::encodingOf(uid));
}

void MessageInspector::fragmentValue(const unsigned char* bytes, size_t length)
{
    if (m_itemIsCommand) {
        if (!m_command || !followed(*m_command, bytes, length))
            return;
        // Checked after every piece, so a command set that grows over many small fragments is
        // stopped as soon as its extent passes the bound.
        if (m_command->extent() > m_limits.command)
            refuse(Refusal::Command, m_command->extent());
        return;
    }
    if (!m_dataSet || !followed(*m_dataSet, bytes, length))
        return;
    const uint64_t extent = m_dataSet->extent();
    const uint64_t parsed = m_dataSet->parsedBytes();
    // When both bounds are passed by the same piece, the extent is the one reported.
    if (extent > m_limits.dataSet)
        refuse(Refusal::DataSet, extent);
    else if (parsed > m_limits.parsedDataSet)
        refuse(Refusal::ParsedDataSet, parsed);
}

// Follows the bytes in the command or data set's structure; false, the message refused, when its
// structure is at fault.
bool MessageInspector::followed(DataSetStructure& structure, const unsigned char* bytes, size_t length)
{
    if (structure.feed(bytes, length))
        return true;
    m_structureFault = structure.fault();
    refuse(Refusal::Structure, structure.extent());
    return false;
}

void MessageInspector::endFragment()
{
    if (!m_itemIsCommand && m_itemIsLast)
        dataSetEnded();
    if (!m_itemIsCommand || !m_itemIsLast || !m_command)
        return;
    // A command that names no field counts as 0, which is no C-STORE request, so a data set after
    // it is followed and bounded.
    const uint16_t field = m_command->commandField().value_or(0);
    m_command.reset();
    // A C-CANCEL or a C-STORE-RSP (to a C-GET's sub-operation) comes while a request is handled.
    if (field == inspectedCancelRequest || field == inspectedStoreResponse)
        return;
    m_lastCommandField = field;
}

// The last fragment of a data set came: one received into memory must have ended as a whole.
void MessageInspector::dataSetEnded()
{
    // C-STORE data sets have no structure to finish. The value just fed may already have been
    // refused in this same step; the last test keeps that first reason from being overwritten.
    if (!m_dataSet || m_dataSet->finish() || m_refusal != Refusal::None)
        return;
    m_structureFault = m_dataSet->fault();
    refuse(Refusal::Structure, m_dataSet->extent());
}

void MessageInspector::refuse(Refusal refusal, uint64_t extent)
{
    m_refusal = refusal;
    m_refusedExtent = extent;
}

}
