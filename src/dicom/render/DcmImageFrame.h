#pragma once

#include <QByteArray>
#include <QtGlobal>

struct DcmImageInfo;

// One decoded frame of a stored object.
struct DcmImageFrame {
    qint32 number = 0;  // 0-based frame index
    // Uncompressed samples, padded to an even length; with one bit a sample, the frame's own bits
    // from bit 0 of byte 0.
    QByteArray pixels;
    DcmImageInfo* info = nullptr;  // facts of the record the frame belongs to; not owned
};
