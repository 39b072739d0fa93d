#pragma once

#include <QByteArray>
#include <QtGlobal>

struct DcmImageInfo;

// One decoded frame of a stored object.
struct DcmImageFrame {
    qint32 number = 0;  // 0-based frame index
    QByteArray pixels;  // uncompressed, padded to an even length
    DcmImageInfo* info = nullptr;  // facts of the record the frame belongs to; not owned
};
