#pragma once

#include "core/LargeStackCall.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dimse.h"

#include "core/RoomHolding.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Dicom {

// A data set a peer sends after a command, on every route that reads one into memory (requests'
// identifiers and data sets, the answers the server receives as a client):
// - it comes in whole before anything reads it (ArrivingBytes: memory, or past 256 KiB a file in
//   the temporary folder, one of its address's few), the peer held back by TCP only, holding no
//   place; the connection's guard bounds and checks its bytes as they come. Bytes the folder can't
//   take (no file of its address's came free in time, its connection ended, or the disk refuses)
//   are read on to its last PDV, never further, and dropped;
// - once whole, a large one (past 256 KiB as received, or parsed as the connection's guard counted
//   it) takes a place of the process (LargeDataSetPlaces) in turn, waiting on
//   the server, for no longer than LargeDataSetPlaces::longestWait(): past it the data set is
//   dropped. Either way outOfResources() tells the handler to answer out of resources;
// - DCMTK then parses it in one piece, a single DcmDataset::read over all its bytes (never resumed
//   at a PDV's end, where DCMTK's own network reader can resume in the wrong element), on a stack
//   sized for the deepest nesting its bytes could hold, a deflated set's as it inflates
//   (LargeStackCall), as are its deletion and keepOnly(); a stack that can't be reserved leaves
//   it out of resources too;
// - keepOnly() lets a handler that answers from the set keep only what its answers read, and
//   gives the place back: what is kept, if large, is charged to its peer's address in the bytes kept
//   for peers (PeerBytes), where it gives way to an address holding less once its peer stalls (its
//   association ended), so no place waits on a peer reading, nor on room;
// - release() frees the parsed set and gives its place back, as soon as its handler is done with
//   it; the destructor does, at the latest.
class ReceivedDataSet {
public:
    // Stack for each level of nesting of DCMTK's parse and deletion (some 1.5 KiB, measured), with
    // room to spare, and the fewest bytes a level takes: a sequence's header and its item's,
    // implicit VR, defined lengths.
    static constexpr std::size_t stackBytesPerLevel = 4096;
    static constexpr std::size_t fewestBytesPerLevel = 16;

    explicit ReceivedDataSet(T_ASC_Association* association);
    ~ReceivedDataSet();
    ReceivedDataSet(const ReceivedDataSet&) = delete;
    ReceivedDataSet& operator=(const ReceivedDataSet&) = delete;

    // Receives and parses the data set that follows the command; `presentationContextId` gets its
    // context. A bad condition leaves no data set: the read failed (the association is to be
    // aborted), DCMTK could not parse it, or it could not be kept, found no place or no stack
    // for its parse (outOfResources(): its last PDV came, the association goes on).
    OFCondition receive(T_DIMSE_BlockingMode blocking, int timeout, T_ASC_PresentationContextID* presentationContextId);
    bool outOfResources() const { return m_outOfResources; }
    DcmDataset* get() const { return m_dataset.get(); }
    DcmDataset& operator*() const { return *m_dataset; }
    DcmDataset* operator->() const { return m_dataset.get(); }
    explicit operator bool() const { return bool(m_dataset); }
    // Stands for a request that announced no data set.
    void makeEmpty();
    // Frees the data set and gives its place back.
    void release();
    // `trim` leaves in the data set only what its handler still reads (on a stack sized as for its
    // parse); the place is given back first, then what is left charged to its peer's address when
    // it holds more than a small data set. False when no room came within the wait for a place:
    // the set is released, and the request is to be answered out of resources.
    bool keepOnly(const std::function<void(DcmDataset&)>& trim);

    // The stack DCMTK's parse and deletion of a data set of `bytes` get.
    static std::size_t stackBytesFor(std::uint64_t bytes);

private:
    bool takePlace(const std::string& address);
    void givePlaceBack();
    OFCondition parse(const QString& filePath, const std::string& inMemory, E_TransferSyntax syntax);

    T_ASC_Association* const m_association;
    std::unique_ptr<DcmDataset> m_dataset;
    std::uint64_t m_bytes = 0;
    // The stack of its parse, its deletion and every later walk.
    std::size_t m_stackBytes = LargeStackCall::baseBytes;
    std::uint64_t m_place = 0;
    // What keepOnly() left, while it is large.
    RoomHolding m_kept;
    bool m_outOfResources = false;
};

}
