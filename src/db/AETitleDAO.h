#pragma once

#include "db/DbResult.h"
#include "dicom/records/AETitle.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

class SqlConnection;

// The table AE_TITLES of known peers, on the caller's connection.
class AETitleDAO {
public:
    using Titles = QVector<QSharedPointer<AETitle>>;

    // One new record per row of the type, in ascending id.
    static DbResult<Titles> select(SqlConnection& connection, int titleType);
    // Inserts every field but the id and the certificate file name; the new row's id is the result.
    static DbResult<int> insert(SqlConnection& connection, const AETitle& title);
    // Rewrites every column but ID of the record's row.
    static DbStatus update(SqlConnection& connection, const AETitle& title);
    static DbStatus remove(SqlConnection& connection, const AETitle& title);

    static QSharedPointer<AETitle> readRow(int id, const QString& title, const QString& address, int port,
                                           bool useTlsPort, int rights, int titleType,
                                           const QString& preferredTransferSyntax, const QString& description,
                                           const QString& certFile);
};
