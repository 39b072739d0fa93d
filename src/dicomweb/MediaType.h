#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// One media range of an Accept value or a Content-Type, and the outcome of negotiation. For
// "multipart/related" the type and subtype are those of its "type" parameter.
struct MediaType {
    QString type;
    QString subtype;
    // Every parameter but the type itself, "type" and "q" ("transfer-syntax", "charset", ...).
    QMap<QString, QString> parameters;
    float q = 1.0f;
    bool multipart = false;

    // "type/subtype"
    QString typeAndSubtype() const { return type + QLatin1Char('/') + subtype; }

    // The ranges of a comma-separated list in text order; blanks are ignored, quotes removed, type,
    // subtype and parameter names in lower case (they are case-insensitive). A range naming
    // "charset" or "transfer-syntax" twice is dropped.
    static QVector<MediaType> parseList(const QString& text);
    // The ranges of a list by weight, highest first, equal weights in text order.
    static QVector<MediaType> byWeight(const QString& text);
    // The answer's type for ranges in order of preference: the first range whose weight is above 0
    // and whose type/subtype is one of `offered` (lower case); else `defaultType` with weight 1,
    // unless a range of weight 0 refuses it (by name or wildcard): then the first offered type not
    // refused. Nothing when every offered type is refused (the answer is 406). Wildcards of weight
    // above 0 are not expanded: */* leads to the default too.
    static std::optional<MediaType> choose(const QString& defaultType, const QStringList& offered,
                                           const QVector<MediaType>& ranges);
};
