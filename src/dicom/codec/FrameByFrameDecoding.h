#pragma once

#include <QString>

class DcmFileFormat;
class QIODevice;

// A stored object whose pixel data is compressed, written in another syntax one frame at a time:
// each frame is decoded alone, by the codec and with the attributes DCMTK would decode the whole
// object with, then written as it is (implicit or explicit VR little endian, explicit VR big endian)
// or encoded alone (RLE, JPEG 2000 lossless) and written as the fragment the whole object's would
// be, before the next frame is decoded, so that one frame is held whatever the object's frame
// count. The file written is the one converting the whole object gives.
class FrameByFrameDecoding {
public:
    // Whether the object can be written so in the target syntax: compressed frames that can be told
    // apart, of 8, 16 or 32 bits allocated, in Pixel Data that ends its data set, to implicit or
    // explicit VR little endian, explicit VR big endian, RLE or JPEG 2000 lossless (the JPEG and
    // JPEG-LS encoders write the whole object's compression ratio into its header, lossy ones what
    // it lost).
    static bool applies(DcmFileFormat& file, const QString& targetUid);
    // Writes the whole file (preamble, meta information naming the target syntax, data set) to the
    // device, opened for writing (and seekable, for an offset table filled once every frame's place
    // is known); false when a frame doesn't convert or the device refuses bytes.
    static bool write(DcmFileFormat& file, const QString& targetUid, QIODevice& device);
};
