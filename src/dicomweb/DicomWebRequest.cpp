#include "dicomweb/DicomWebRequest.h"

#include "http/HttpStatus.h"

#include <QUrlQuery>

#include <algorithm>

QList<QPair<QString, QString>> DicomWebRequest::queryItems(const Http::Request& request)
{
    return QUrlQuery(request.url).queryItems(QUrl::FullyDecoded);
}

namespace {

// The ranges of every Accept header line by weight; empty without an Accept header.
QVector<MediaType> acceptHeaderRanges(const Http::Request& request)
{
    // The header map keeps each listed range as an entry of its own, last listed first.
    QStringList ranges = Http::Headers::values(request.headers, Http::Headers::accept);
    std::reverse(ranges.begin(), ranges.end());
    ranges.removeAll(QString());
    return MediaType::byWeight(ranges.join(QLatin1Char(',')));
}

}  // namespace

std::optional<MediaType> DicomWebRequest::negotiate(const Http::Request& request, const QString& defaultType,
                                                    const QStringList& offered, const QString& queryAccept)
{
    return MediaType::choose(defaultType, offered, MediaType::byWeight(queryAccept) + acceptHeaderRanges(request));
}

Http::ResponseData DicomWebRequest::notAcceptable(const QStringList& offered)
{
    Http::ResponseData answer = Http::ResponseData::text(
        QStringLiteral("The request refuses (q=0) every media type this resource offers (%1).\n")
            .arg(offered.join(QStringLiteral(", "))));
    answer.status = Http::Status::notAcceptable;
    return answer;
}

QString DicomWebRequest::baseUrl(const Http::Request& request)
{
    const QString host = Http::Headers::value(request.headers, QStringLiteral("host"));
    if (host.isEmpty())
        return QStringLiteral("http://") + request.localAuthority;
    return QStringLiteral("http://") + host + Http::Headers::value(request.headers, QStringLiteral("port"));
}

Http::ResponseData DicomWebRequest::pixelsRefused(PixelAdmission::Refusal refusal)
{
    const QString text = PixelAdmission::explanation(refusal);
    if (refusal == PixelAdmission::Refusal::NoRoom)
        return Http::ResponseData::serviceUnavailable(PixelMemory::roomWait.count(), text);
    Http::ResponseData answer = Http::ResponseData::text(text);
    answer.status = Http::Status::notAcceptable;
    return answer;
}
