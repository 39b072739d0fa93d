#pragma once

#include "http/ResponseData.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>

// A text of a request body as a column would keep it, the member it came from and the column's
// width, in characters or, where the database counts them, in UTF-8 bytes.
struct ColumnText {
    enum class Measure { Characters, Utf8Bytes };

    QString member;
    QString text;
    int width;
    Measure measure = Measure::Characters;

    // A value as SETTINGS.VALUE keeps it on the database in use (`stored` is the value as written,
    // a scrambled password scrambled): there its UTF-8 is bounded, elsewhere any length fits.
    static ColumnText settingValue(const QString& member, const QVariant& stored);
    // The setting values staged under the keys of the members (member, key), as settingValue takes
    // them; a key with nothing staged is left out.
    static QVector<ColumnText> settingValues(const QHash<QString, QVariant>& staged,
                                             const QVector<QPair<QString, QString>>& membersAndKeys);

    // Why the text does not fit, naming the member as the JSON reader names a missing one; empty
    // when it fits.
    QString overlongReason() const;

    // The reason of the first text that does not fit; empty when every text fits.
    static QString firstOverlongReason(const QVector<ColumnText>& texts);
    // 400 with the reason of the first text that does not fit (both databases count characters in
    // their bounded text columns); none when every text fits.
    static std::optional<Http::ResponseData> firstOverlong(const QVector<ColumnText>& texts);
};
