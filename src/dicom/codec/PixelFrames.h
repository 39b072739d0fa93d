#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <optional>

class DcmFileFormat;

// Single frames of an object's Pixel Data in the representation the dataset holds: a slice of
// native samples, or the fragments of a compressed frame (never decoded).
class PixelFrames {
public:
    // Whether the dataset holds Pixel Data at all; without it the object has no frames.
    static bool present(DcmFileFormat& file);
    // Number of Frames; 1 when the object doesn't say.
    static int count(DcmFileFormat& file);

    // Frame `number`, counted from 1 up to count(). Nothing, with the reason in `error`, when the
    // pixel data is missing or too short, or the fragments of compressed frames can't be told apart.
    static std::optional<QByteArray> frame(DcmFileFormat& file, int number, QString& error);
    // Takes frame number (from 1) and its bytes; false stops.
    using FrameVisit = std::function<bool(int number, const QByteArray& frame)>;
    // Calls `visit` with every frame of encapsulated pixel data in turn, its fragments joined. False,
    // with the reason in `error`, when the fragments of the frames can't be told apart.
    static bool eachCompressedFrame(DcmFileFormat& file, const FrameVisit& visit, QString& error);
    // Calls `visit` with every codestream the encapsulated pixel data holds, found by the marker
    // that begins one (each fragment for RLE), whether or not they can be told apart as frames; the
    // fragments before the first such marker make one too. False, with the reason in `error`, when
    // the fragments can't be read.
    static bool eachCodestream(DcmFileFormat& file, const FrameVisit& visit, QString& error);
    // The bytes each frame takes as stored (its fragments' lengths), read without loading them:
    // one figure for every fragment when frames can't be told apart, one for the whole Pixel Data
    // of native pixel data. A decoder loads these from the file as it reads them.
    static QVector<quint64> storedFrameBytes(DcmFileFormat& file);
    // The item of the pixel sequence (from 1, after the offset table) where frame `number` starts,
    // found as the frame cutter finds it; 0 when it can't tell.
    static int firstFragment(DcmFileFormat& file, int number);
    // Frame `number` as native samples (little endian, colour by pixel as the codec gives it),
    // decoded alone: only its own fragments (or, for native pixel data, its own bytes) are read.
    // Nothing, with the reason in `error`, when it can't be decoded so.
    static std::optional<QByteArray> decodedFrame(DcmFileFormat& file, int number, QString& error);
};
