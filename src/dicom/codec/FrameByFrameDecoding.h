#pragma once

#include <QString>

class DcmFileFormat;
class QIODevice;

// A stored object whose pixel data is compressed, written in a native transfer syntax (implicit or
// explicit VR little endian, explicit VR big endian) one frame at a time: each frame is decoded alone, by the codec and
// with the attributes DCMTK would decode the whole object with, and written before the next is, so that one decoded
// frame is held whatever the object's frame count. The file written is the one converting the whole
// object gives.
class FrameByFrameDecoding {
public:
    // Whether the object can be written so in the target syntax: compressed frames that can be told
    // apart, of 8, 16 or 32 bits allocated, in Pixel Data that ends its data set, to implicit or
    // explicit VR little endian or explicit VR big endian.
    static bool applies(DcmFileFormat& file, const QString& targetUid);
    // Writes the whole file (preamble, meta information naming the target syntax, data set) to the
    // device, opened for writing; false when a frame doesn't decode or the device refuses bytes.
    static bool write(DcmFileFormat& file, const QString& targetUid, QIODevice& device);
};
