#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <limits>

// The search parameters of a QIDO-RS query that are not attribute filters. Keys are recognised by
// case-sensitive prefix ("limits" counts as "limit"); malformed values fall back rather than fail.
struct QidoParameters {
    // A PatientName filter is compared phonetically.
    bool fuzzymatch = false;
    // Every "includefield" value in query order, not split at commas.
    QStringList includefield;
    quint32 limit = std::numeric_limits<quint32>::max();
    quint32 offset = 0;

    // fuzzymatch only for the exact value "true"; a limit or offset that is not an unsigned 32-bit
    // decimal number keeps its default (no limit, no offset).
    static QidoParameters fromQuery(const QList<QPair<QString, QString>>& items);
};
