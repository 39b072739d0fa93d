#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/ofstring.h>

#include <QByteArray>
#include <QtGlobal>

#include <vector>

class DcmItem;

// The attributes an encoder writes from the compression ratio of all the frames it encodes
// (Derivation Description, and for a lossy one Lossy Image Compression Ratio and Method). Frames
// encoded one at a time each write their own ratio; these rewrite them as the whole object's
// encoding writes them, from the sizes the encoder counts.
class CompressionRatioAttributes {
public:
    // Whether the encoder of the syntax writes them: JPEG baseline and lossless, JPEG-LS near
    // lossless, lossy JPEG 2000.
    static bool writtenBy(E_TransferSyntax target);
    // Removes them from a header, so that an encoder writes its own alone there.
    static void remove(DcmItem& header);
    // The bytes of one frame the encoder of the syntax counts as uncompressed, from the header's
    // Image Pixel attributes: its bytes allocated (JPEG lossless) or its bits stored (the others).
    static double frameBytes(E_TransferSyntax target, DcmItem& header);
    // The bytes the encoder of the syntax counts of a frame's codestream stored in `fragments`:
    // without the zero an odd codestream was padded with, but for JPEG-LS, which counts the byte it
    // pads one with.
    static quint64 codestreamBytes(E_TransferSyntax target, const std::vector<QByteArray>& fragments);
    // Rewrites in `object`, where a frame's encoding wrote them alone from `frameRatio`, the
    // attributes as encoding the whole object writes them from `ratio`, after the values `stored`
    // holds (the object as stored). False when the frame's ratio is not found where it was written.
    static bool rewrite(DcmItem& object, DcmItem& stored, double frameRatio, double ratio);

    // As the encoders write a ratio: five significant digits.
    static OFString text(double ratio);
    // A new Derivation Description followed by the previous one in brackets, cut as the encoders
    // cut one longer than DICOM allows.
    static OFString described(const OFString& description, const OFString& previous);
    // Lossy Image Compression Ratio and Method: `ratio` after the `previousRatios`, `method` after
    // the `previousMethods`, as many as there are ratios before it.
    static bool putLossyRatio(DcmItem& item, const OFString& previousRatios, const OFString& previousMethods,
                              const OFString& ratio, const OFString& method);
};
