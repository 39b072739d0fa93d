#pragma once

#include <QByteArray>
#include <QMultiMap>
#include <QString>
#include <QStringList>

#include <vector>

// What curl received for one request.
struct HttpAnswer {
    int status = 0;
    QMultiMap<QString, QString> headers;  // names in lower case
    QByteArray body;

    QString header(const QString& name) const { return headers.value(name); }
};

// One request with curl from a loopback address of the caller's choice ("127.0.0.2" comes from
// that address): the extra header lines as curl's -H takes them ("Accept:" removes the header).
struct HttpCall {
    QString method = QStringLiteral("GET");
    QString url;
    QStringList headers;
    QString from = QStringLiteral("127.0.0.1");
    QString bodyFile;  // sent as the body when not empty
    QStringList options;  // further curl options ("--http1.0")
};

HttpAnswer send(const HttpCall& call);
// The answer's body with its multipart boundary, new in every answer, replaced by a fixed one.
QByteArray withFixedBoundary(const HttpAnswer& answer);
// The calls in order through one curl run (see curlEach), one answer each.
std::vector<HttpAnswer> sendEach(const std::vector<HttpCall>& calls);

// curl -s -i with the given arguments (options and URL); an empty answer when it gives none in time.
HttpAnswer curl(const QStringList& arguments);

// Several requests, each given as curl takes one (options and URL), sent in order by one curl run
// (its --next): starting curl costs more than most requests. One answer per request, an empty one
// for a request that got none.
std::vector<HttpAnswer> curlEach(const std::vector<QStringList>& requests);
