/*
 * Stands in for a Pixel Data element whose value is never held whole: frames are made by a source
 * when a block of the value is read. A read through getPartialValue is mapped to frame numbers,
 * each frame is fetched or reused, and its bytes are copied out, swapped when the reader wants the
 * other byte order. One frame is kept at a time, so reading in ascending order makes each frame
 * once, while going back makes it again. The first failed read marks the element, and later reads
 * are refused.
 */
#include "dicom/codec/StreamedPixelData.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcerror.h"
#include "dcmtk/dcmdata/dcswap.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The value's length is padded to even: 3 frames of 5 bytes take 15, so 16.
quint64 valueBytes(quint64 frameBytes, int frames)
{
    const quint64 bytes = frameBytes * quint64(frames);
    return bytes + (bytes & 1);
}

size_t wordOf(DcmEVR vr)
{
    return vr == EVR_OW ? 2 : 1;
}

}  // namespace

StreamedPixelData::StreamedPixelData(DcmEVR vr, quint64 frameBytes, int frames, FrameSource source)
    : DcmOtherByteOtherWord(DcmTag(DCM_PixelData, vr)),
      m_frameBytes(frameBytes),
      m_frames(frames),
      m_source(std::move(source))
{
    // The length is cut to 32 bits here, so the sizes must have passed fits() beforehand.
    setLengthField(Uint32(valueBytes(frameBytes, frames)));
}

bool StreamedPixelData::fits(quint64 frameBytes, int frames)
{
    return frameBytes > 0 && frames > 0 && valueBytes(frameBytes, frames) <= 0xFFFFFFF0ull;
}

// The size isn't checked here: localBytes() copies up to m_frameBytes from the held frame, so it
// must have at least that many.
void StreamedPixelData::holdFrame(int number, QByteArray frame)
{
    m_held = number;
    m_frame = std::move(frame);
}

OFCondition StreamedPixelData::loadAllDataIntoMemory()
{
    // Left where it is made: writing reads it in blocks.
    return EC_Normal;
}

const QByteArray* StreamedPixelData::frame(int number)
{
    if (m_held == number)
        return &m_frame;
    // The old frame is let go before the next is made, so the two don't take memory together.
    // Number 0 matches no frame, as they count from 1, so a failed source leaves nothing held.
    m_frame.clear();
    m_held = 0;
    std::optional<QByteArray> made = m_source(number);
    if (!made || quint64(made->size()) < m_frameBytes)
        return nullptr;
    holdFrame(number, std::move(*made));
    return &m_frame;
}

// Copies across frame borders. With 3 frames of 5 bytes, 8 bytes from offset 8 are 2 from frame 2,
// 5 from frame 3 and the padding byte as 0.
bool StreamedPixelData::localBytes(char* into, quint64 offset, quint64 bytes)
{
    const quint64 framed = m_frameBytes * quint64(m_frames);
    for (quint64 done = 0; done < bytes;) {
        const quint64 at = offset + done;
        if (at >= framed) {
            std::memset(into + done, 0, size_t(bytes - done));
            return true;
        }
        const QByteArray* current = frame(int(at / m_frameBytes) + 1);
        if (current == nullptr)
            return false;
        const quint64 within = at % m_frameBytes;
        const quint64 count = std::min(bytes - done, m_frameBytes - within);
        std::memcpy(into + done, current->constData() + within, size_t(count));
        done += count;
    }
    return true;
}

// Calls m_onFailure at the first failure only.
OFCondition StreamedPixelData::failure()
{
    if (!m_failed && m_onFailure)
        m_onFailure();
    m_failed = true;
    return EC_IllegalCall;
}

StreamedPixelData* StreamedPixelData::of(DcmDataset& dataset)
{
    DcmElement* element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad())
        return nullptr;
    return dynamic_cast<StreamedPixelData*>(element);
}

OFCondition StreamedPixelData::getPartialValue(void* targetBuffer, const Uint32 offset, Uint32 numBytes,
                                               DcmFileCache* /*cache*/, E_ByteOrder byteOrder)
{
    // A read past the value's end is refused without marking the element as failed.
    if (m_failed || quint64(offset) + numBytes > getLengthField())
        return EC_IllegalCall;
    const size_t word = byteOrder == gLocalByteOrder ? 1 : wordOf(getVR());
    if (word == 1)
        return localBytes(static_cast<char*>(targetBuffer), offset, numBytes) ? EC_Normal : failure();
    // Swapped by whole words of the value, wherever the block begins and ends.
    const quint64 start = offset - offset % word;
    // For 4 bytes from offset 3 in words of 2, bytes 2 to 8 are made and swapped, then 4 are
    // copied from the block's second byte.
    const quint64 end = std::min<quint64>(getLengthField(), (quint64(offset) + numBytes + word - 1) / word * word);
    std::vector<char> block(size_t(end - start));
    if (!localBytes(block.data(), start, end - start))
        return failure();
    if (word > 1)
        swapBytes(block.data(), Uint32(block.size()), word);
    std::memcpy(targetBuffer, block.data() + (offset - start), numBytes);
    return EC_Normal;
}
