#pragma once

#include "core/PixelMemory.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <optional>

class DcmFileFormat;
class QIODevice;

// Stored objects re-encoded for a client in another transfer syntax, in memory: the stored file
// is only read.
namespace ObjectTranscoding {

enum class Change {
    Converted,  // the pixel data is now in the target syntax
    Kept,  // already in the target syntax, or video, which is never converted
    Failed,  // logged
    Unfit,  // its frames were refused for decoding (PixelAdmission::Refusal::Unfit), logged
    NoRoom,  // the process's pixel memory had no room for it, logged
};

// Whether the pixel data is not in the target syntax for one of the reasons logged.
bool isFailure(Change change);

// The eleven transfer syntaxes an object can be converted to.
bool isConversionTarget(const QString& uid);

// The file read with its long values left on disk; the file stays open as long as the result
// lives. Null when it can't be opened or read (the cause is logged).
std::shared_ptr<DcmFileFormat> load(const QString& path);
// The same for a request: a file stored deflated, read whole, is read within a grant of the
// process's pixel memory (InflationGrant), which the result holds while it lives. Null also when
// that found no room in time (`noRoom` set, when given).
std::shared_ptr<DcmFileFormat> loadGranted(const QString& path, const QString& objectName, bool* noRoom = nullptr);

// The UID of the syntax the dataset holds now: the stored one, or the one it was converted to.
QString currentSyntax(DcmFileFormat& file);

// Converts the dataset to the target syntax (a conversion target), decompressing it first when
// it is compressed, once its frames passed their checks and the memory it decodes was taken from
// the process's pixel memory (PixelAdmission::conversion); `held` then keeps that memory counted
// while the caller keeps the converted dataset (without it, only until the conversion ends).
// `objectName` names the object in the log lines.
Change changeRepresentation(DcmFileFormat& file, const QString& targetUid, const QString& objectName,
                            PixelMemory::Lease* held = nullptr);

// How a retrieval (C-GET, C-MOVE, WADO-RS) sends the stored file in the target syntax: the same
// decision on every route. A frame-by-frame path that fails (Change::Failed) is made whole instead.
enum class Path {
    AsStored,  // DCMTK writes the file as read in the target syntax (native into native, or the same)
    Streamed,  // converted a frame at a time while it is sent (streamFrameByFrame)
    FrameByFrame,  // converted a frame at a time into a file first (writeFrameByFrame): the encoder
                   // writes what every frame gives before the first (offset table, ratio)
    Whole,  // converted whole
};
Path pathOf(DcmFileFormat& file, const QString& targetUid);

// The file to send in the target syntax on the Streamed path, once its frames passed their checks
// and the memory of one frame converted was taken (PixelAdmission), which it keeps while it lives:
// each frame is converted within it while the file is written, every one of them converted once
// before (Failed when one fails, so that the caller fails it before sending it). It reads the stored
// file, which must outlive it.
struct Streamed {
    Change change = Change::Failed;  // Converted, Unfit, NoRoom or Failed (logged)
    std::shared_ptr<DcmFileFormat> file;
};
Streamed streamFrameByFrame(DcmFileFormat& file, const QString& targetUid, const QString& objectName);

// Whether converting the file to the target syntax can be made one frame at a time
// (FrameByFrameConversion::applies: every conversion of stored frames, but video, which is never
// converted, and the few cases it names).
bool convertsFrameByFrame(DcmFileFormat& file, const QString& targetUid);
// The file written so to the device, opened for writing, once its frames passed their checks and
// the memory of one frame converted was taken (PixelAdmission): Converted when written, Unfit or
// NoRoom, or Failed (logged) when a frame doesn't convert or the device refuses the bytes.
Change writeFrameByFrame(DcmFileFormat& file, const QString& targetUid, const QString& objectName, QIODevice& device);

// The whole file (preamble, meta information naming the target syntax, dataset) encoded in the
// target syntax; nothing when the dataset can't be written in it.
std::optional<QByteArray> encode(DcmFileFormat& file, const QString& targetUid);
// The same written to a device opened for writing, as it is encoded; false when the dataset
// can't be written in the target syntax or the device refuses the bytes.
bool write(DcmFileFormat& file, const QString& targetUid, const QSharedPointer<QIODevice>& device);

}
