#pragma once

#include "dimse/MessageInspector.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace Dicom {

// What a transport connection does with the bytes a DICOM peer sends, so that the process holds
// them in memory only up to what a real peer needs. Every connection has one and calls it with
// every byte it hands DCMTK (pass, or received) and every byte DCMTK gives it to send (sent): a
// PDU, a command set or a data set received whole (ReceivedDataSet) that passes its bound, or whose
// structure DCMTK's parser can't bear, is refused: the read fails, so DCMTK ends the association,
// and a WARN line (at most one a second for each bound) names the peer and the bound.
class MessageGuard {
public:
    // 16 times what the largest real command needs (an N-GET naming every attribute of a workitem).
    static constexpr uint64_t commandBytes = 64 * 1024;
    // Eight times the largest PDU the server and its clients accept (128 KiB); DCMTK reads each
    // PDU whole.
    static constexpr uint64_t pduBytes = 1024 * 1024;

    explicit MessageGuard(DcmNativeSocketType socket);
    MessageGuard(const MessageGuard&) = delete;
    MessageGuard& operator=(const MessageGuard&) = delete;

    // False when the read that got the bytes must fail: the association is refused.
    bool received(const void* bytes, size_t length);
    // What a connection's read returns once it has read `count` bytes into `bytes`: the count, or
    // -1 (errno ECONNABORTED) when they are refused.
    ssize_t pass(const void* bytes, ssize_t count);
    void sent(const void* bytes, size_t length);
    // See MessageInspector::dataSetParsedBytes.
    uint64_t dataSetParsedBytes() const { return m_inspector.dataSetParsedBytes(); }
    // See MessageInspector::dataSetExtent.
    uint64_t dataSetExtent() const { return m_inspector.dataSetExtent(); }

    // The bound of a data set held in memory, for every connection of the process; the DICOM
    // services set it when they start.
    static void setDataSetLimit(uint64_t bytes);
    static uint64_t dataSetLimit();
    // The bound of a data set's parsed form: DCMTK holds an object of some 200 bytes for each
    // element and item, so a storage commitment of 100,000 instances, 10 MB as sent, takes some
    // 90 MB parsed.
    static uint64_t parsedDataSetLimit();
    static constexpr uint64_t parsedDataSetFactor = 8;

private:
    void warnRefused() const;

    const DcmNativeSocketType m_socket;
    MessageInspector m_inspector;
    bool m_refused = false;
};

}
