#pragma once

#include "http/Headers.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace Http {

// One part of a multipart body, sent by the server or read from a request (and from mail).
struct MultipartPart {
    Headers headers;
    QString boundary;  // without the leading "--"
    // A file holding the part's data, from fileOffset on, fileSize bytes (-1: to the end); used
    // only when data is empty.
    QString filePath;
    qint64 fileOffset = 0;
    qint64 fileSize = -1;
    // The file holds this part's data alone and was made for it: a reader may move it away (into
    // a storage) instead of copying the data; the file is removed with the request otherwise.
    bool ownFile = false;
    QByteArray data;

    // What goes before its data in a multipart body: "--boundary", its header lines, an empty line.
    QByteArray head() const;
    // The data, read from the file when it lies there.
    QByteArray content() const;
    // Writes the data to the device in pieces, without holding a file's data whole; false when
    // reading or writing fails.
    bool copyTo(QIODevice& device) const;
};

}
