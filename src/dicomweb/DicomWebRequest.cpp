#include "dicomweb/DicomWebRequest.h"

#include <QUrlQuery>

#include <algorithm>

QList<QPair<QString, QString>> DicomWebRequest::queryItems(const Http::Request& request)
{
    return QUrlQuery(request.url).queryItems(QUrl::FullyDecoded);
}

MediaType DicomWebRequest::negotiate(const Http::Request& request, const QString& defaultType,
                                     const QStringList& offered)
{
    // The header map keeps each listed range as an entry of its own, last listed first.
    QStringList ranges = Http::Headers::values(request.headers, Http::Headers::accept);
    std::reverse(ranges.begin(), ranges.end());
    ranges.removeAll(QString());
    return MediaType::select(defaultType, offered, ranges.join(QLatin1Char(',')));
}

MediaType DicomWebRequest::negotiate(const Http::Request& request, const QString& defaultType,
                                     const QStringList& offered, const QString& queryAccept)
{
    const MediaType fromHeader = negotiate(request, defaultType, offered);
    QVector<MediaType> ranges = MediaType::parseList(queryAccept);
    std::stable_sort(ranges.begin(), ranges.end(), [](const MediaType& a, const MediaType& b) { return a.q > b.q; });
    const auto offeredRange = std::find_if(ranges.cbegin(), ranges.cend(), [&offered](const MediaType& range) {
        return range.q > 0.0f && offered.contains(range.typeAndSubtype());
    });
    return offeredRange != ranges.cend() ? *offeredRange : fromHeader;
}

QString DicomWebRequest::baseUrl(const Http::Request& request)
{
    const QString host = Http::Headers::value(request.headers, QStringLiteral("host"));
    if (host.isEmpty())
        return QStringLiteral("http://") + request.localAuthority;
    return QStringLiteral("http://") + host + Http::Headers::value(request.headers, QStringLiteral("port"));
}
