#pragma once

#include "dicom/codec/PixelAdmission.h"
#include "dicomweb/MediaType.h"
#include "http/Request.h"
#include "http/ResponseData.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// What every DICOMweb handler reads of its request besides the path: the query items, the answer's
// media type and the base of the URLs it embeds.
class DicomWebRequest {
public:
    // The query, fully decoded, as (name, value) items in query order.
    static QList<QPair<QString, QString>> queryItems(const Http::Request& request);
    // The whole Accept header (every line and every listed range) against the offered types, the
    // ranges of `queryAccept` (the "accept" query parameter, where the resource has one) tried
    // before the header's (MediaType::choose). A request without an Accept header (or with only
    // empty ones) accepts anything, as HTTP has it, and gets the default type. Nothing when the
    // client refuses (q=0) every offered type: answer notAcceptable().
    static std::optional<MediaType> negotiate(const Http::Request& request, const QString& defaultType,
                                              const QStringList& offered, const QString& queryAccept = QString());
    // 406 saying which types the resource offers.
    static Http::ResponseData notAcceptable(const QStringList& offered);
    // The answer of frames or objects in another transfer syntax whose pixels the server refused to
    // decode: 406 for pixels it doesn't decode, 503 with "retry-after" when it had no room for them.
    static Http::ResponseData pixelsRefused(PixelAdmission::Refusal refusal);
    // "http://" and the Host header (the authority the client reached this server at), or the
    // address and port of the connection without one (HTTP/1.0). Always "http://", also behind a
    // TLS proxy.
    static QString baseUrl(const Http::Request& request);
};
