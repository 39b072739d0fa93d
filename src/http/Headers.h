#pragma once

#include <QMultiMap>
#include <QString>
#include <QStringList>

namespace Http {

// Header lines of a request, a response, a multipart part or a mail: names in lower case, each
// comma-separated element of a value an entry of its own, equal names newest first. The map order
// (by name) is the order in which the lines go out.
class Headers : public QMultiMap<QString, QString> {
public:
    static inline const QString accept = QStringLiteral("accept");
    static inline const QString acceptCharset = QStringLiteral("accept-charset");
    static inline const QString cc = QStringLiteral("cc");
    static inline const QString contentDisposition = QStringLiteral("content-disposition");
    static inline const QString contentEncoding = QStringLiteral("content-encoding");
    static inline const QString contentId = QStringLiteral("content-id");
    static inline const QString contentLength = QStringLiteral("content-length");
    static inline const QString contentLocation = QStringLiteral("content-location");
    static inline const QString contentRange = QStringLiteral("content-range");
    static inline const QString contentTransferEncoding = QStringLiteral("content-transfer-encoding");
    static inline const QString contentType = QStringLiteral("content-type");
    static inline const QString cookie = QStringLiteral("cookie");
    static inline const QString fileId = QStringLiteral("file-id");
    static inline const QString from = QStringLiteral("from");
    static inline const QString location = QStringLiteral("location");
    static inline const QString range = QStringLiteral("range");
    static inline const QString subject = QStringLiteral("subject");
    static inline const QString to = QStringLiteral("to");

    // Stores the value under the lower-cased name, split at a comma and at most one following
    // white-space character; empty pieces are kept.
    static void add(Headers& headers, const QString& name, const QString& value);
    // The newest entry of the name (any letter case), empty when there is none.
    static QString value(const Headers& headers, const QString& name);
    // Every entry of the name, newest first.
    static QStringList values(const Headers& headers, const QString& name);
    // Adds every entry of the other map as a further entry; entries of one name keep their order.
    static void unite(Headers& target, const Headers& other);
};

}
