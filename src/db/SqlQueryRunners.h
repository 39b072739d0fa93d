#pragma once

#include "core/logging/LogModuleTag.h"

#include <QHash>
#include <QSharedPointer>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

class SqlConnection;

// Prepare, bind and execute one statement on the caller's connection (or on one taken for the
// call when the pointer is null). The result stays in the caller's query. Failures are logged as
// "Error during <operation>. ...".
bool executeNamedQuery(const QString& sql, const QString& operation, const QHash<QString, QVariant>& values,
                       QSqlQuery& query, QSharedPointer<SqlConnection> connection, qint64 entryId = -1,
                       const QString& moduleTag = LogModuleTag::Storage);

bool executePositionalQuery(const QString& sql, const QString& operation, const QVector<QVariant>& values,
                            QSqlQuery& query, QSharedPointer<SqlConnection> connection);
