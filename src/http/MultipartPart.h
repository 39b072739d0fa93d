#pragma once

#include "http/Headers.h"

#include <QByteArray>
#include <QString>

namespace Http {

// One part of a multipart body, sent by the server or read from a request (and from mail).
struct MultipartPart {
    Headers headers;
    QString boundary;  // without the leading "--"
    QString filePath;  // a file whose content is the part's data; used only when data is empty
    QByteArray data;
};

}
