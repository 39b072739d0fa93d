#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include "core/RoomHolding.h"

#include <QString>

#include <memory>

class DcmFileFormat;
class QTemporaryFile;

// A stored object to be sent in a syntax whose encoder writes what every frame gives before the
// first (an offset table, the compression ratio), converted one frame at a time into a temporary
// file where it can be (or converted whole, then written there), and read back from it with its
// long values left on disk: sending it then holds one frame at most, not the whole object, and sends
// the bytes the whole conversion gives. (Into a native or deflated syntax an object is converted
// while it is sent instead: ObjectTranscoding::streamFrameByFrame.) The temporary file goes when
// this does.
class DecodedImageFile {
public:
    enum class Outcome {
        NotApplicable,  // the conversion can't be made frame by frame: convert the object whole
        Decoded,  // the file given now holds the object in the target syntax
        Refused,  // its frames were refused for decoding (logged)
        Failed,  // logged; the file given is as it was
        Unreadable,  // written but not read back (logged); the file given holds nothing
    };

    DecodedImageFile();
    ~DecodedImageFile();

    // Replaces the object read into `file` with itself converted into the target syntax, when that
    // conversion can be made one frame at a time (ObjectTranscoding::convertsFrameByFrame); into a
    // deflated syntax, the file holds the data set inflated, which can be read back with its long
    // values left on disk and is deflated as it is sent. The file's bytes are first taken in
    // `charge`, a holding of its reader's address in the bytes kept for peers (PeerBytes), kept
    // while the file lives: Refused when no room came in time.
    Outcome decode(DcmFileFormat& file, E_TransferSyntax target, const QString& objectName,
                   RoomHolding&& charge = RoomHolding());
    // Replaces the object read into `file`, converted whole in memory, with itself written into a
    // temporary file in its syntax and read back from there, so that the memory of its pixels can go
    // back before it is sent; its bytes charged as decode() charges them (without a charge, in the
    // holding a failed decode() took). Decoded, Refused (no room), Failed or Unreadable.
    Outcome store(DcmFileFormat& file, const QString& objectName, RoomHolding&& charge);

private:
    // The object written frame by frame into a new temporary file.
    Outcome written(DcmFileFormat& file, const QString& targetUid, const QString& objectName);
    // Makes the charge, or without one the holding kept, hold `bytes`: false (logged) when no room
    // came in time.
    bool charged(RoomHolding&& charge, quint64 bytes, const QString& objectName);
    // A new temporary file, open: false (logged) when it can't be made.
    bool opened();
    // The file given now holds what the temporary file holds.
    Outcome readBack(DcmFileFormat& file, const QString& objectName);

    std::unique_ptr<QTemporaryFile> m_file;
    RoomHolding m_charge;
};
