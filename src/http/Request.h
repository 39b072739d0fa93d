#pragma once

#include "http/Headers.h"
#include "http/RequestBody.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace Http {

// One request as handlers see it; cheap to copy (the headers and the body are shared).
struct Request {
    QString method;  // as the parser spells it ("GET", "POST", ...); empty until the headers are complete
    quint16 httpMajor = 1;
    quint16 httpMinor = 1;
    QUrl url;
    Headers headers;
    QString remoteAddress;  // the client's address (see clientAddress)
    QString localAuthority;  // "address:port" the client reached this server at (see localAuthority)
    RequestBody body;
};

}
