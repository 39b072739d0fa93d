#pragma once

#include "core/PixelMemory.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <optional>

class DcmFileFormat;

// Lets a request decode an object's pixels once what its frames announce passed their checks
// (FrameAnnouncement, within the process's bound of a decoded frame) and the bytes it will hold
// were taken from the process's pixel memory (PixelMemory); otherwise says why not, and a WARN
// line (at most one a second per cause, with its count) names the object.
class PixelAdmission {
public:
    enum class Refusal {
        // A frame is past the bound of a decoded frame, or its bytes don't hold what it announces.
        Unfit,
        // The process's pixel memory had no room for it within PixelMemory::roomWait.
        NoRoom,
    };

    // The bytes taken, or why not.
    struct Admitted {
        std::optional<PixelMemory::Lease> lease;
        Refusal refusal = Refusal::Unfit;

        explicit operator bool() const { return lease.has_value(); }
    };

    // Frames `numbers` (from 1; every frame when empty) are to be decoded, holding `bytes`.
    static Admitted frames(DcmFileFormat& file, const QVector<int>& numbers, quint64 bytes, const QString& objectName);
    // The object is to be converted to the transfer syntax `targetUid`: every frame it decodes is
    // checked, and its decoded frames, and those encoded again, taken as a whole.
    static Admitted conversion(DcmFileFormat& file, const QString& targetUid, const QString& objectName);
    // `bytes` of a picture drawn from a frame of the object.
    static Admitted picture(quint64 bytes, const QString& objectName);

    // What a client is told of the refusal.
    static QString explanation(Refusal refusal);

    // Bytes of one frame of the object decoded.
    static quint64 decodedFrameBytes(DcmFileFormat& file);
    // Bytes of every frame of the object decoded.
    static quint64 decodedObjectBytes(DcmFileFormat& file);
};
