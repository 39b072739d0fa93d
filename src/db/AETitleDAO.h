#pragma once

#include "dicom/AETitle.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

// The table AE_TITLES of known peers. Every operation takes a pooled connection of its own and
// returns false after a logged failure.
class AETitleDAO {
public:
    // Appends one new record per row of the type, in ascending id; the list is untouched on failure.
    static bool select(QVector<QSharedPointer<AETitle>>& titles, int titleType);
    // Inserts every field but the id and the certificate file name; the new row's id goes to newId.
    static bool insert(const AETitle& title, int& newId);
    // Rewrites every column but ID of the record's row.
    static bool update(const AETitle& title);
    static bool remove(const AETitle& title);

    static QSharedPointer<AETitle> readRow(int id, const QString& title, const QString& address, int port,
                                           bool useTlsPort, int rights, int titleType,
                                           const QString& preferredTransferSyntax, const QString& description,
                                           const QString& certFile);
};
