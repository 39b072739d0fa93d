#pragma once

#include "dicom/records/DicomObject.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>
#include <optional>

// The first frame of a stored object as an opaque picture of its own size, through the grey-level
// palette and the object's own window (its value range when it names none), turned into the
// answer's picture (scaled onto a canvas, annotated, encoded) within the same grant of pixel memory.
struct FramePicture {
    enum class Outcome {
        Drawn,
        // The file can't be read as DICOM, or its frame can't be turned into a picture.
        Unreadable,
        // One uncompressed frame would not fit into the memory the system has left.
        NoMemory,
        // The object has no image facts or pixel data the server decodes (a report, a document).
        NoPixels,
        // The frame's samples are in a layout the renderer doesn't draw (16-bit RGB, say).
        Undrawable,
        // Its frame was refused for decoding: past the bound of a decoded frame, or not holding what
        // it announces (PixelAdmission::Refusal::Unfit).
        Unfit,
        // The process's pixel memory had no room for its frame or picture.
        NoRoom,
        // Its decoding or drawing needed more than one request may hold.
        Overspent,
    };
    // Turns the drawn frame into the answer's picture: its encoded bytes, or nothing when it can't.
    using Finish = std::function<std::optional<QByteArray>(const QImage& frame)>;

    Outcome outcome = Outcome::Unreadable;
    QByteArray bytes;

    // Loads frame 0 when the object holds no frame yet, draws it and finishes it, granted the frame's
    // picture on a canvas of `canvas` (an empty size: none).
    static FramePicture firstFrame(DicomObject& object, const QSize& canvas, const Finish& finish);
};
