#pragma once

#include "dicom/io/DataSetStructure.h"
#include "dimse/PdvItems.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace Dicom {

// Follows the bodies of the P-DATA-TF PDUs one side of an association sends, and tells when a
// response that ends its request's handling went out: one whose status is not pending (a C-FIND,
// C-GET or C-MOVE answers with pending responses before its final one; an N-ACTION, N-CREATE, N-SET
// or N-EVENT-REPORT with its one response), or a request that awaits one. It reads the command
// sets' headers alone, the sender's own; data set fragments are passed over.
class FinalResponseWatch {
public:
    // What the last command set the bytes ended was.
    enum class Ended { Nothing, Request, PendingResponse, FinalResponse };

    // Follows the next bytes of the PDU bodies.
    Ended follow(const unsigned char* bytes, size_t length);
    // What a command set of the field and status is: a request but for a C-CANCEL, which awaits no
    // response, or a response.
    static Ended kindOf(uint16_t commandField, std::optional<uint16_t> status);

private:
    // The head of a PDV item: a command set's first fragment starts a follower of its headers.
    void beginItem();
    // The end of a PDV item: the kind of the command set it ended.
    Ended endItem();

    PdvItems m_items;
    bool m_command = false;
    std::unique_ptr<DataSetStructure> m_commandSet;
};

}
