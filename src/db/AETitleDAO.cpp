#include "db/AETitleDAO.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "settings/DatabaseSettings.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString selectStatement = QStringLiteral(
    "SELECT   ID AS ID,   AE_TITLE AS AE_TITLE,   DESCRIPTION AS DESCRIPTION,   PREFERRED_TRANSFER_SYNTAX AS "
    "TRANSFER_SYNTAX,   IP AS IP,   PORT AS PORT,   USE_SECURE_PORT AS USE_SECURE_PORT,   RIGHTS AS RIGHTS,   "
    "CERT_FILE_NAME AS CERT_FILE_NAME FROM   AE_TITLES WHERE   TITLE_TYPE = :type GROUP BY   ID,   AE_TITLE,   "
    "DESCRIPTION,   TRANSFER_SYNTAX,   IP,   PORT,   USE_SECURE_PORT,   RIGHTS,   CERT_FILE_NAME ORDER BY   ID ASC ");

const QString insertStatement = QStringLiteral(
    "INSERT  INTO  AE_TITLES (ID,  AE_TITLE,  DESCRIPTION,  PREFERRED_TRANSFER_SYNTAX,  IP,  PORT,  "
    "USE_SECURE_PORT,  RIGHTS,  TITLE_TYPE ) VALUES ( %1, :aetitle, :description, :transfer_syntax, :ip_address, "
    ":port, :use_secure_port, :rights, :type)");

const QString updateStatement = QStringLiteral(
    "UPDATE  AE_TITLES SET  AE_TITLE = :aetitle,  DESCRIPTION = :desc,  PREFERRED_TRANSFER_SYNTAX = :preferred_ts,  "
    "IP = :ip,  PORT = :port,  USE_SECURE_PORT = :is_secure,  RIGHTS = :rights,  TITLE_TYPE = :type,  "
    "CERT_FILE_NAME = :cert_file WHERE  ID = :id");

const QString removeStatement = QStringLiteral("DELETE FROM AE_TITLES WHERE ID = :id");

// The id of a new row: MySQL fills an AUTO_INCREMENT column given NULL, PostgreSQL takes the
// table's sequence.
QString newIdExpression()
{
    return DatabaseSettings::instance()->isMySql() ? QStringLiteral("NULL")
                                                   : QStringLiteral("nextval('AE_TITLES_SEQUENCE')");
}

// Texts go in as empty texts rather than NULL, which the NOT NULL columns refuse.
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

// Runs one statement with its bound values; failures are logged as "AETitleDAO: <failure>. ...".
bool run(SqlConnection& connection, QSqlQuery& query, const QString& sql, const QHash<QString, QVariant>& values,
         const QString& failure)
{
    if (!connection.isOpen()) {
        logError(LogModuleTag::Storage) << "AETitleDAO: " << failure << ". Cannot open connection";
        return false;
    }
    query = QSqlQuery(connection.database());
    query.prepare(sql);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(it.key(), it.value());
    if (!query.exec()) {
        connection.noteStatementError(query.lastError());
        logError(LogModuleTag::Storage) << "AETitleDAO: " << failure << ". Can not execute query ("
                                        << query.lastError().text() << ")";
        return false;
    }
    return true;
}

}  // namespace

bool AETitleDAO::select(QVector<QSharedPointer<AETitle>>& titles, int titleType)
{
    logTrace(LogModuleTag::Storage) << "AETitleDAO: Selecting AETitles";
    SqlConnection connection;
    QSqlQuery query;
    if (!run(connection, query, selectStatement, {{QStringLiteral(":type"), titleType}},
             QStringLiteral("Error during selecting AETitles list")))
        return false;
    while (query.next()) {
        const auto string = [&query](const char* column) { return query.value(QLatin1String(column)).toString(); };
        const auto number = [&query](const char* column) { return query.value(QLatin1String(column)).toInt(); };
        titles.append(readRow(number("ID"), string("AE_TITLE"), string("IP"), number("PORT"),
                              number("USE_SECURE_PORT") != 0, number("RIGHTS"), titleType, string("TRANSFER_SYNTAX"),
                              string("DESCRIPTION"), string("CERT_FILE_NAME")));
    }
    return true;
}

bool AETitleDAO::insert(const AETitle& title, int& newId)
{
    logTrace(LogModuleTag::Storage) << "AETitleDAO: Inserting into AETitle";
    SqlConnection connection;
    QSqlQuery query;
    const QString failure = QStringLiteral("Error during insertion AETitle");
    if (!run(connection, query, insertStatement.arg(newIdExpression()),
             {{QStringLiteral(":aetitle"), text(title.title)},
              {QStringLiteral(":description"), text(title.description)},
              {QStringLiteral(":transfer_syntax"), text(title.preferredTransferSyntax)},
              {QStringLiteral(":ip_address"), text(title.address)},
              {QStringLiteral(":port"), title.port},
              {QStringLiteral(":use_secure_port"), int(title.useTlsPort)},
              {QStringLiteral(":rights"), title.rights},
              {QStringLiteral(":type"), title.type}},
             failure))
        return false;
    bool converted = false;
    newId = query.lastInsertId().toInt(&converted);
    if (!converted) {
        logError(LogModuleTag::Storage) << "AETitleDAO: " << failure << ". ExecuteAutoIncrementInsert failed";
        return false;
    }
    return true;
}

bool AETitleDAO::update(const AETitle& title)
{
    logTrace(LogModuleTag::Storage) << "AETitleDAO: Updating AETitle";
    SqlConnection connection;
    QSqlQuery query;
    return run(connection, query, updateStatement,
               {{QStringLiteral(":aetitle"), text(title.title)},
                {QStringLiteral(":desc"), text(title.description)},
                {QStringLiteral(":preferred_ts"), text(title.preferredTransferSyntax)},
                {QStringLiteral(":ip"), text(title.address)},
                {QStringLiteral(":port"), title.port},
                {QStringLiteral(":is_secure"), int(title.useTlsPort)},
                {QStringLiteral(":rights"), title.rights},
                {QStringLiteral(":type"), title.type},
                {QStringLiteral(":cert_file"), text(title.certFile)},
                {QStringLiteral(":id"), title.id}},
               QStringLiteral("Error while updating AETitle"));
}

bool AETitleDAO::remove(const AETitle& title)
{
    logTrace(LogModuleTag::Storage) << "AETitleDAO: Removing AETitle";
    SqlConnection connection;
    QSqlQuery query;
    return run(connection, query, removeStatement, {{QStringLiteral(":id"), title.id}},
               QStringLiteral("Error while removing AETitle"));
}

QSharedPointer<AETitle> AETitleDAO::readRow(int id, const QString& title, const QString& address, int port,
                                            bool useTlsPort, int rights, int titleType,
                                            const QString& preferredTransferSyntax, const QString& description,
                                            const QString& certFile)
{
    return QSharedPointer<AETitle>::create(id, title, address, port, useTlsPort, rights, titleType,
                                           preferredTransferSyntax, description, certFile);
}
