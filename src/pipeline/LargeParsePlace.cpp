#include "pipeline/LargeParsePlace.h"

#include "core/HeapTrimmer.h"
#include "core/LargeDataSetPlaces.h"

LargeParsePlace::LargeParsePlace(uint64_t parsedBytes, const QString& sender)
{
    if (parsedBytes <= largeParseBytes)
        return;
    LargeDataSetPlaces& places = LargeDataSetPlaces::process();
    // Its sender's AE title stands for its address: stores come on associations of their own.
    const std::string from = sender.isEmpty() ? std::string("a received file") : sender.toStdString();
    m_id = places.arrive(from, -1, from);
    places.cameWhole(m_id);
    m_mayParse = places.take(m_id, wait).taken;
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
