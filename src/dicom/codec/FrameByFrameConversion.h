#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

class DcmFileFormat;
class QIODevice;

// A stored object written in another syntax one frame at a time: each frame is read alone (its
// compressed fragments, or its own native bytes), decoded alone when compressed, by the codec and
// with the attributes DCMTK would decode the whole object with, then written as it is (implicit or
// explicit VR little endian, explicit VR big endian, deflated) or encoded alone (RLE, JPEG, JPEG-LS,
// JPEG 2000) and written as the fragments the whole object's would be, before the next frame is
// read, so that one frame is held whatever the object's frame count. The file written is the one
// converting the whole object gives.
class FrameByFrameConversion {
public:
    // Whether the object can be written so in the target syntax: compressed frames that can be told
    // apart, or native ones filling their pixel data, of 8, 16 or 32 bits allocated, in Pixel Data
    // that ends its data set. Not into lossy JPEG from a grey image (the encoder maps its values by
    // the range all frames use), nor into a compressed syntax from an image whose overlays lie in
    // its pixel data (the encoder takes them out of all frames at once).
    static bool applies(DcmFileFormat& file, const QString& targetUid);
    // Writes the whole file (preamble, meta information naming the target syntax, data set) to the
    // device, opened for writing (and seekable, for an offset table filled once every frame's place
    // is known); false when a frame doesn't convert or the device refuses bytes. Where the encoder
    // writes the compression ratio of all frames into the header (JPEG, JPEG-LS near lossless,
    // lossy JPEG 2000), the encoded frames wait in a temporary file beside the device's file (or
    // in the system's temporary folder) until the header is written.
    static bool write(DcmFileFormat& file, const QString& targetUid, QIODevice& device);

    // Runs the conversion of one frame: false when it could not run (its memory refused).
    using FrameWork = std::function<bool(const std::function<void()>& convert)>;
    // Into a native or deflated syntax: the file write() writes, whose Pixel Data is made a frame
    // at a time while DCMTK writes it (StreamedPixelData), each frame converted through `run` (at
    // once without it), so that what is held while it is written, at any pace, is one frame. The
    // first frame is converted now, the header changed as the codec changed it. Null when the target
    // is encapsulated or the first frame doesn't convert. It reads `file`, which must outlive it.
    static std::unique_ptr<DcmFileFormat> streamed(DcmFileFormat& file, const QString& targetUid,
                                                   const FrameWork& run = {});

    // Another FrameWork, to convert frames on one more thread at once, or nothing.
    using SpareWork = std::function<std::optional<FrameWork>()>;
    // The most threads laterFramesConvert() converts on (no more than the machine's cores).
    static constexpr std::size_t checkThreads = 8;
    // Whether every frame after the first converts into the native or deflated target, each
    // converted once and let go, before streamed()'s file is written: one that failed while it is
    // written would leave the object cut where it stopped. The stored frames are read in turn on
    // this thread (the file's reader is no other thread's) and converted on one thread through
    // `run` and on one more for each FrameWork `spare` gives (up to checkThreads, or the machine's cores, in all), so
    // that the check takes a part of the time converting them in turn does; a few frames are held. Native frames are
    // only read.
    static bool laterFramesConvert(DcmFileFormat& file, const QString& targetUid, const FrameWork& run,
                                   const SpareWork& spare);
};
