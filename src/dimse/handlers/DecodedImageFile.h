#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QString>

#include <memory>

class DcmFileFormat;
class QTemporaryFile;

// A stored object to be sent in a native syntax, decoded one frame at a time into a temporary file
// and read back from it with its long values left on disk: sending it then holds one decoded frame
// at most, not the whole object, and sends the bytes the whole conversion gives. The temporary file
// goes when this does.
class DecodedImageFile {
public:
    enum class Outcome {
        NotApplicable,  // the conversion does more than decode frames: convert the object whole
        Decoded,  // the file given now holds the object in the target syntax
        Refused,  // its frames were refused for decoding (logged)
        Failed,  // logged; the file given is as it was
        Unreadable,  // written but not read back (logged); the file given holds nothing
    };

    DecodedImageFile();
    ~DecodedImageFile();

    // Replaces the object read into `file` with itself decoded into the target syntax, when that
    // conversion only decodes compressed frames (ObjectTranscoding::decodesFrameByFrame).
    Outcome decode(DcmFileFormat& file, E_TransferSyntax target, const QString& objectName);

private:
    // The object written frame by frame into a new temporary file.
    Outcome written(DcmFileFormat& file, const QString& targetUid, const QString& objectName);

    std::unique_ptr<QTemporaryFile> m_file;
};
