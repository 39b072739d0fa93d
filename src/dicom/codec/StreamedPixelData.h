#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcvrobow.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <utility>

class DcmDataset;

// Native Pixel Data (OB or OW) whose value is made a frame at a time while DCMTK writes it: the
// value is never in memory, so DCMTK reads it through getPartialValue() in blocks, as it reads a
// value left in its file. One frame is held, the one the block falls in; the value is the frames
// one after the other, padded once at its end to an even length, in the byte order asked for
// (swapped by the VR's words over the whole value, as DCMTK swaps a value in memory).
class StreamedPixelData : public DcmOtherByteOtherWord {
public:
    // Frame `number` (from 1) as native samples in this machine's order, of the frame's length;
    // nothing when it can't be made.
    using FrameSource = std::function<std::optional<QByteArray>(int number)>;

    StreamedPixelData(DcmEVR vr, quint64 frameBytes, int frames, FrameSource source);

    // The frame already made (the first, made to learn the header): kept for its turn.
    void holdFrame(int number, QByteArray frame);
    // Whether a frame failed to be made while the value was written.
    bool failed() const { return m_failed; }
    // Run once, when a frame fails while the value is written: DCMTK's writer goes on past a block
    // it could not read, so the route ends its connection there, before the data set's end reaches
    // the peer.
    void setOnFailure(std::function<void()> onFailure) { m_onFailure = std::move(onFailure); }
    // The data set's Pixel Data when it is made so; null otherwise.
    static StreamedPixelData* of(DcmDataset& dataset);

    OFCondition getPartialValue(void* targetBuffer, const Uint32 offset, Uint32 numBytes, DcmFileCache* cache,
                                E_ByteOrder byteOrder) override;
    // A copy makes the same value from the same source.
    DcmObject* clone() const override { return new StreamedPixelData(*this); }
    OFCondition loadAllDataIntoMemory() override;

    // Whether the value's length fits the length field.
    static bool fits(quint64 frameBytes, int frames);

private:
    // The value's bytes [offset, offset + bytes) in this machine's order.
    bool localBytes(char* into, quint64 offset, quint64 bytes);
    const QByteArray* frame(int number);
    OFCondition failure();

    quint64 m_frameBytes;
    int m_frames;
    FrameSource m_source;
    int m_held = 0;
    QByteArray m_frame;
    bool m_failed = false;
    std::function<void()> m_onFailure;
};
