#pragma once

#include "dimse/PdvItems.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Dicom {

// Follows the bodies of the P-DATA-TF PDUs one side of an association sends, and tells when a
// response that ends its request's handling went out: one whose status is not pending (a C-FIND,
// C-GET or C-MOVE answers with pending responses before its final one; an N-ACTION, N-CREATE, N-SET
// or N-EVENT-REPORT with its one response). It keeps the command sets alone, the sender's own, up
// to `commandBytes`; data set fragments are passed over.
class FinalResponseWatch {
public:
    static constexpr size_t commandBytes = 64 * 1024;

    // Follows the next bytes of the PDU bodies; true when they ended a final response.
    bool follow(const unsigned char* bytes, size_t length);

private:
    // The end of a PDV item: true when it ended a final response's command set.
    bool endItem();
    bool isFinalResponse() const;

    PdvItems m_items;
    bool m_command = false;
    std::string m_commandSet;
};

}
