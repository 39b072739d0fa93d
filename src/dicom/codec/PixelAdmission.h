#pragma once

#include "core/PixelMemory.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <optional>

class DcmFileFormat;

// Lets a request decode an object's pixels once what its frames announce passed their checks
// (FrameAnnouncement, within the process's bound of a decoded frame) and its grant was taken from
// the process's pixel memory (PixelMemory): the frames it holds and what its codecs allocate
// beside them while they work, as measured for each codec (bench/pixels). The decoding then runs
// within the grant (within()), every allocation counted, the grant taking more from the process's
// pixel memory when the work needs more than predicted. Otherwise says why not, and a WARN line
// (at most one a second per cause, with its count) names the object.
class PixelAdmission {
public:
    enum class Refusal {
        // A frame is past the bound of a decoded frame, or its bytes don't hold what it announces,
        // or its grant is more than the process's pixel memory could ever give.
        Unfit,
        // The process's pixel memory had no room for it (or for what its work needed beyond its
        // grant) within PixelMemory::roomWait.
        NoRoom,
        // Its decoding, drawing or encoding needed more than one request may hold (the lease's
        // ceiling), which no real frame needs.
        Overspent,
    };

    // The bytes taken, or why not.
    struct Admitted {
        std::optional<PixelMemory::Lease> lease;
        Refusal refusal = Refusal::Unfit;

        explicit operator bool() const { return lease.has_value(); }
    };

    // Frames `numbers` (from 1; every frame when empty) are to be decoded one at a time, the request
    // holding `bytes` of them, and later `laterBytes` more (a picture drawn from them): refused at
    // once when the two grants together are more than the process's pixel memory.
    static Admitted frames(DcmFileFormat& file, const QVector<int>& numbers, quint64 bytes, const QString& objectName,
                           quint64 laterBytes = 0);
    // The object is to be converted to the transfer syntax `targetUid`: every frame it decodes is
    // checked, and its decoded frames, and those encoded again, taken as a whole.
    static Admitted conversion(DcmFileFormat& file, const QString& targetUid, const QString& objectName);
    // Every frame is to be read (and decoded, when compressed) one at a time and written out in
    // `targetUid`, encoded again one at a time into a compressed target (FrameByFrameConversion).
    // Native into native (or deflated) decodes nothing: granted nothing.
    static Admitted frameByFrame(DcmFileFormat& file, const QString& targetUid, const QString& objectName);
    // The grant frameByFrame() takes, once its object was admitted, taken only when the process has
    // room for it now: for work that may as well run on fewer threads. Nothing when it has none.
    static std::optional<PixelMemory::Lease> spareFrameByFrame(DcmFileFormat& file, const QString& targetUid);
    // `bytes` of a picture drawn from a frame of the object; refused as Overspent when more than the
    // process's pixel memory.
    static Admitted picture(quint64 bytes, const QString& objectName);

    // How a work held to its grant ended: true when it ran within it, else why not.
    struct Ran {
        std::optional<Refusal> refusal;

        explicit operator bool() const { return !refusal.has_value(); }
    };
    // Runs `work` with every allocation of this thread counted against the lease (an
    // AllocationBudget): past its bytes the lease grows as allocations need (Lease::grow), up to
    // its ceiling. An allocation refused (past the ceiling: Overspent; no room in time: NoRoom)
    // fails the work as running out of memory does; so does passing its bound of CPU time
    // (CpuTimeBound), which grows with the grant (Unfit). A WARN names the object. A lease of
    // nothing (a conversion that decodes nothing) counts nothing.
    static Ran within(const PixelMemory::Lease& lease, const QString& objectName, const std::function<void()>& work);

    // What decoding frames `numbers` (every frame when empty) one at a time takes beside the frames
    // the request holds: the decoder's own memory while it decodes one of them, and the frames'
    // stored bytes it loads.
    static quint64 decodingGrant(DcmFileFormat& file, const QVector<int>& numbers);
    // What converting the object whole to `targetUid` takes: every frame decoded, and encoded
    // again into a compressed target, and the codecs' own memory for one frame.
    static quint64 conversionGrant(DcmFileFormat& file, const QString& targetUid);
    // What converting the object to `targetUid` one frame at a time takes: a frame read, decoded
    // and (into a compressed target) encoded again, with their copies and the codecs' memory.
    static quint64 frameByFrameGrant(DcmFileFormat& file, const QString& targetUid);
    // What a picture drawn from a frame of rows x columns takes: drawn (4 bytes a pixel) and one copy
    // cut out, annotated or encoded; scaled onto a canvas of canvasRows x canvasColumns, when it has
    // one, the scaled picture and the canvas (4 bytes a pixel each) and what the image encoder copies
    // and writes of it (3 bytes a pixel); and the encoder's own memory.
    static quint64 pictureBytes(quint64 rows, quint64 columns, quint64 canvasRows = 0, quint64 canvasColumns = 0);

    // What a client is told of the refusal.
    static QString explanation(Refusal refusal);

    // Bytes of one frame of the object decoded.
    static quint64 decodedFrameBytes(DcmFileFormat& file);
    // Bytes of every frame of the object decoded.
    static quint64 decodedObjectBytes(DcmFileFormat& file);
};
