#pragma once

#include "core/logging/LogModuleTag.h"

#include <QHash>
#include <QSharedPointer>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

class SqlConnection;

// Prepare, bind and execute one statement on the caller's connection, leaving the result in the
// caller's query. With a null pointer the statement runs on a connection taken for the call and the
// query is left empty: pass a connection to read rows or the new row id. Failures are logged as
// "Error during <operation>. ...".
bool executeNamedQuery(const QString& sql, const QString& operation, const QHash<QString, QVariant>& values,
                       QSqlQuery& query, QSharedPointer<SqlConnection> connection, qint64 entryId = -1,
                       const QString& moduleTag = LogModuleTag::Storage);

bool executePositionalQuery(const QString& sql, const QString& operation, const QVector<QVariant>& values,
                            QSqlQuery& query, QSharedPointer<SqlConnection> connection);
