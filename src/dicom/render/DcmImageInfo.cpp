#include "dicom/render/DcmImageInfo.h"

#include "core/SystemMemory.h"

namespace {
constexpr quint64 reserveBytes = 1073741824;  // 1 GiB kept free for the rest of the server
}

bool DcmImageInfo::hasMemoryForFrame() const
{
    return hasMemoryForFrame(SystemMemory::available());
}

bool DcmImageInfo::hasMemoryForFrame(std::optional<quint64> availableBytes) const
{
    if (!availableBytes)
        return false;
    // 64-bit arithmetic: a huge frame must not wrap around to a small need.
    // Counted in bits, so that frames of one bit a sample count too.
    const quint64 frameBytes = (quint64(samplesPerPixel) * bitsAllocated * columns * rows + 7) / 8;
    return frameBytes + reserveBytes <= *availableBytes;
}
