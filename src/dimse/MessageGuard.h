#pragma once

#include "core/LargeDataSetPlaces.h"
#include "dimse/MessageInspector.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/dcmtrans.h"

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace Dicom {

// What a transport connection does with the bytes a DICOM peer sends, so that the process holds
// them in memory only up to what a real peer needs. Every connection has one and calls it with
// every byte it hands DCMTK (pass, or received) and every byte DCMTK gives it to send (sent):
// - a PDU, a command set or a data set held in memory that passes its bound, or whose structure
//   DCMTK's parser can't bear, is refused: the read fails, so DCMTK ends the association, and a
//   WARN line (at most one a second for each bound) names the peer and the bound;
// - a data set held in memory that grows past largeDataSetBytes (as received, or parsed) takes one
//   of largePlaces places of the process first (see LargeDataSetPlaces: in turn, the addresses
//   holding fewest first, kept only while its message moves at a real peer's pace, as it comes and
//   as its answers go out); while none is free the read waits (TCP holds the peer back), no longer
//   than the socket's read time-out (or placeWaitSeconds without one), then the read fails, as
//   every later one does; it ends sooner, quietly, when the connection's reading ends (the peer
//   closed, or a stop shut it down). The place is given back once the message's answer is sent
//   (a C-GET's final response, after its sub-operations), or else once the next command is read,
//   and the memory freed then goes back to the system when the connection next waits for its peer
//   (after the handler freed the data set).
class MessageGuard {
public:
    // 16 times what the largest real command needs (an N-GET naming every attribute of a workitem).
    static constexpr uint64_t commandBytes = 64 * 1024;
    // Eight times the largest PDU the server and its clients accept (128 KiB); DCMTK reads each
    // PDU whole.
    static constexpr uint64_t pduBytes = 1024 * 1024;
    static constexpr uint64_t largeDataSetBytes = 256 * 1024;
    static constexpr int largePlaces = int(LargeDataSetPlaces::processPlaces);
    static constexpr int placeWaitSeconds = 60;
    static constexpr int placeWaitSliceMs = 100;

    explicit MessageGuard(DcmNativeSocketType socket);
    ~MessageGuard();
    MessageGuard(const MessageGuard&) = delete;
    MessageGuard& operator=(const MessageGuard&) = delete;

    // False when the read that got the bytes must fail: the association is refused.
    bool received(const void* bytes, size_t length);
    // What a connection's read returns once it has read `count` bytes into `bytes`: the count, or
    // -1 (errno ECONNABORTED) when they are refused.
    ssize_t pass(const void* bytes, ssize_t count);
    void sent(const void* bytes, size_t length);
    // The connection waits for its peer: the memory of a data set given up lately goes back.
    void waiting();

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
    bool takePlace();
    // Holding a place, its message moved by `length` bytes: whether it kept its place.
    bool keepsPlace(size_t length);
    void releasePlace();
    void trimIfDue();
    void warnRefused() const;

    const DcmNativeSocketType m_socket;
    MessageInspector m_inspector;
    // The data set's in the process's places while it waits or holds one; 0 when none.
    std::uint64_t m_place = 0;
    bool m_placeHeld = false;
    bool m_trimDue = false;
    bool m_refused = false;
};

}
