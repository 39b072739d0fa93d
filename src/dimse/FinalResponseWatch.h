#pragma once

#include "dicom/io/DataSetStructure.h"
#include "dimse/PdvItems.h"

#include <cstddef>
#include <memory>

namespace Dicom {

// Follows the bodies of the P-DATA-TF PDUs one side of an association sends, and tells when a
// response that ends its request's handling went out: one whose status is not pending (a C-FIND,
// C-GET or C-MOVE answers with pending responses before its final one; an N-ACTION, N-CREATE, N-SET
// or N-EVENT-REPORT with its one response). It reads the command sets' headers alone, the sender's
// own; data set fragments are passed over.
class FinalResponseWatch {
public:
    // Follows the next bytes of the PDU bodies; true when they ended a final response.
    bool follow(const unsigned char* bytes, size_t length);

private:
    // The head of a PDV item: a command set's first fragment starts a follower of its headers.
    void beginItem();
    // The end of a PDV item: true when it ended a final response's command set.
    bool endItem();
    bool isFinalResponse() const;

    PdvItems m_items;
    bool m_command = false;
    std::unique_ptr<DataSetStructure> m_commandSet;
};

}
