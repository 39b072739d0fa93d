#include "pipeline/LargeParsePlace.h"

#include "core/HeapTrimmer.h"
#include "pipeline/LargeDataSetPlaces.h"
#include "pipeline/ReceivedFile.h"

#include <QString>

#include <string>

namespace {

// Who shares the places: the sender's address, as its DICOM data sets are counted; its AE title
// when the file came another way.
std::string largeParseSharer(const ReceivedFile& received)
{
    if (!received.senderAddress.isEmpty())
        return received.senderAddress.toStdString();
    return received.callingAeTitle.isEmpty() ? std::string("a received file") : received.callingAeTitle.toStdString();
}

}  // namespace

LargeParsePlace::LargeParsePlace(uint64_t parsedBytes, const ReceivedFile& received)
{
    if (parsedBytes <= largeParseBytes)
        return;
    LargeDataSetPlaces& places = LargeDataSetPlaces::process();
    m_id = places.arrive(largeParseSharer(received));
    m_mayParse = places.take(m_id, LargeDataSetPlaces::longestWait());
}

LargeParsePlace::~LargeParsePlace()
{
    if (m_id == 0)
        return;
    LargeDataSetPlaces::process().leave(m_id);
    // The parse was freed on this thread, which may parse nothing large again: what it took goes
    // back to the system now.
    if (m_mayParse)
        HeapTrimmer::trimIfAbove(HeapTrimmer::thresholdBytes);
}
