#pragma once

#include "dicom/io/DataSetStructure.h"
#include "dimse/PdvItems.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Dicom {

// Follows the upper-layer byte stream of one association, both ways, before DCMTK reads it, and
// tells when the peer passes a bound (DCMTK would hold what it sends: a command set whole until its
// last fragment, a PDU whole, each value of a data set as soon as its header announces it):
// - a PDU longer than `pdu` bytes;
// - a command set reaching past `command` bytes, announced or received;
// - a data set parsed into memory (received whole first, see ReceivedDataSet) reaching past
//   `dataSet` bytes, announced or received, or whose parsed form would pass `parsedDataSet` bytes
//   (DCMTK holds an object for each element and item);
// - a command or data set whose structure DCMTK's parser can't bear (see DataSetStructure): too
//   deep, too far out of order, a command element named twice.
// The data set of a C-STORE request goes into a file and is not followed; its file is checked
// before it is parsed.
// It learns each presentation context's transfer syntax from the A-ASSOCIATE-AC, whichever side
// sends it, so both roles are followed. It keeps no byte of the peer's beyond the headers it reads.
class MessageInspector {
public:
    struct Limits {
        uint64_t pdu = 0;
        uint64_t command = 0;
        uint64_t dataSet = 0;
        uint64_t parsedDataSet = 0;
    };
    enum class Refusal { None, Pdu, Command, DataSet, ParsedDataSet, Structure };

    explicit MessageInspector(const Limits& limits);

    // Follows bytes read from the peer, before DCMTK sees them; false once the peer passed a bound
    // (refusal() tells which), and for every later call.
    bool received(const void* bytes, size_t length);
    // Follows bytes written to the peer.
    void sent(const void* bytes, size_t length);

    Refusal refusal() const { return m_refusal; }
    // How far the refused PDU, command set or data set reached (its parsed form, for ParsedDataSet).
    uint64_t refusedExtent() const { return m_refusedExtent; }
    // What the data set received last into memory takes parsed (DCMTK's objects and the values
    // they hold), until the next command comes; 0 for none.
    uint64_t dataSetParsedBytes() const { return m_dataSet ? m_dataSet->parsedBytes() : 0; }
    // How far that data set reached, as DCMTK reads it: a deflated one inflated; 0 for none.
    uint64_t dataSetExtent() const { return m_dataSet ? m_dataSet->extent() : 0; }
    // What is wrong with the structure of a command or data set refused as Structure.
    DataSetStructure::Fault structureFault() const { return m_structureFault; }

private:
    // One direction's PDU framing.
    struct Stream {
        unsigned char head[6] = {};
        size_t headFill = 0;
        uint64_t bodyLeft = 0;
        unsigned char type = 0;
        std::string associateAccept;
    };
    // Returns the bytes of `bytes` used; the PDU heads and bodies of one direction.
    size_t frame(Stream& stream, const unsigned char* bytes, size_t length, bool fromPeer);
    void beginPdu(Stream& stream, bool fromPeer);
    void endPdu(Stream& stream);
    void readAssociateAccept(const std::string& body);
    void dataBody(const unsigned char* bytes, size_t length);
    void beginFragment(unsigned char contextId, unsigned char controlHeader);
    void fragmentValue(const unsigned char* bytes, size_t length);
    void endFragment();
    void dataSetEnded();
    void refuse(Refusal refusal, uint64_t extent);
    bool followed(DataSetStructure& structure, const unsigned char* bytes, size_t length);

    const Limits m_limits;
    Stream m_in;
    Stream m_out;
    std::map<unsigned char, std::string> m_transferSyntaxes;
    // The PDV item being read from a data PDU.
    PdvItems m_items;
    bool m_itemIsCommand = false;
    bool m_itemIsLast = false;
    // The message being received.
    std::unique_ptr<DataSetStructure> m_command;
    std::unique_ptr<DataSetStructure> m_dataSet;
    bool m_dataSetStarted = false;
    bool m_dataSetInMemory = true;
    uint16_t m_lastCommandField = 0;
    Refusal m_refusal = Refusal::None;
    uint64_t m_refusedExtent = 0;
    DataSetStructure::Fault m_structureFault = DataSetStructure::Fault::None;
};

}
