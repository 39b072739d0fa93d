#include "db/AETitleDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"

#include <QHash>
#include <QVariant>

namespace {

const QString aeTitleInsertStatement = QStringLiteral(
    "INSERT  INTO  AE_TITLES (ID,  AE_TITLE,  DESCRIPTION,  PREFERRED_TRANSFER_SYNTAX,  IP,  PORT,  "
    "USE_SECURE_PORT,  RIGHTS,  TITLE_TYPE ) VALUES ( %1, :aetitle, :description, :transfer_syntax, :ip_address, "
    ":port, :use_secure_port, :rights, :type)");

const QString aeTitleUpdateStatement = QStringLiteral(
    "UPDATE  AE_TITLES SET  AE_TITLE = :aetitle,  DESCRIPTION = :desc,  PREFERRED_TRANSFER_SYNTAX = :preferred_ts,  "
    "IP = :ip,  PORT = :port,  USE_SECURE_PORT = :is_secure,  RIGHTS = :rights,  TITLE_TYPE = :type,  "
    "CERT_FILE_NAME = :cert_file WHERE  ID = :id");

const QString aeTitleRemoveStatement = QStringLiteral("DELETE FROM AE_TITLES WHERE ID = :id");

// Texts go in as empty texts rather than NULL, which the NOT NULL columns refuse.
QVariant aeTitleText(const QString& value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

}  // namespace

bool AETitleDAO::select(QVector<QSharedPointer<AETitle>>& titles, int titleType)
{
    logTrace(LogModuleTag::Storage) << "AETitleDAO: Selecting AETitles";
    const DAOUtils::StatementMessages messages{
        "AETitleDAO: Error during selecting AETitles list. Cannot open connection",
        "AETitleDAO: Error during selecting AETitles list. Can not execute query"};
    const DAOUtils::RowReader readRows = [&titles, titleType, &messages](SqlConnection& connection) {
        return DAOUtils::readRows(connection, messages.failed, [&titles, titleType](const SqlColumns& row) {
            titles.append(readRow(row.number("ID"), row.text("AE_TITLE"), row.text("IP"), row.number("PORT"),
                                  row.number("USE_SECURE_PORT") != 0, row.number("RIGHTS"), titleType,
                                  row.text("TRANSFER_SYNTAX"), row.text("DESCRIPTION"), row.text("CERT_FILE_NAME")));
        });
    };
    return DAOUtils::runOwnStatement(aeTitleSelectQuery(), messages,
                                     DAOUtils::namedBinder({{QStringLiteral(":type"), titleType}}), readRows);
}

bool AETitleDAO::insert(const AETitle& title, int& newId)
{
    logTrace(LogModuleTag::Storage) << "AETitleDAO: Inserting into AETitle";
    const QString idValue = DAOUtils::autoIncrementValue(DatabaseSettings::instance()->driverName(),
                                                         QStringLiteral("AE_TITLES"));
    const DAOUtils::RowReader readId = DAOUtils::insertedIdReader(
        newId, "AETitleDAO: Error during insertion AETitle. ExecuteAutoIncrementInsert failed");
    const QHash<QString, QVariant> values{
        {QStringLiteral(":aetitle"), aeTitleText(title.title)},
        {QStringLiteral(":description"), aeTitleText(title.description)},
        {QStringLiteral(":transfer_syntax"), aeTitleText(title.preferredTransferSyntax)},
        {QStringLiteral(":ip_address"), aeTitleText(title.address)},
        {QStringLiteral(":port"), title.port},
        {QStringLiteral(":use_secure_port"), int(title.useTlsPort)},
        {QStringLiteral(":rights"), title.rights},
        {QStringLiteral(":type"), title.type},
    };
    return DAOUtils::runOwnStatement(aeTitleInsertStatement.arg(idValue),
                                     {"AETitleDAO: Error during insertion AETitle. Cannot open connection",
                                      "AETitleDAO: Error during insertion AETitle. Can not execute query"},
                                     DAOUtils::namedBinder(values), readId);
}

bool AETitleDAO::update(const AETitle& title)
{
    logTrace(LogModuleTag::Storage) << "AETitleDAO: Updating AETitle";
    const QHash<QString, QVariant> values{
        {QStringLiteral(":aetitle"), aeTitleText(title.title)},
        {QStringLiteral(":desc"), aeTitleText(title.description)},
        {QStringLiteral(":preferred_ts"), aeTitleText(title.preferredTransferSyntax)},
        {QStringLiteral(":ip"), aeTitleText(title.address)},
        {QStringLiteral(":port"), title.port},
        {QStringLiteral(":is_secure"), int(title.useTlsPort)},
        {QStringLiteral(":rights"), title.rights},
        {QStringLiteral(":type"), title.type},
        {QStringLiteral(":cert_file"), aeTitleText(title.certFile)},
        {QStringLiteral(":id"), title.id},
    };
    return DAOUtils::runOwnStatement(aeTitleUpdateStatement,
                                     {"AETitleDAO: Error while updating AETitle. Cannot open connection",
                                      "AETitleDAO: Error while updating AETitle. Can not execute query"},
                                     DAOUtils::namedBinder(values));
}

bool AETitleDAO::remove(const AETitle& title)
{
    logTrace(LogModuleTag::Storage) << "AETitleDAO: Removing AETitle";
    return DAOUtils::runOwnStatement(aeTitleRemoveStatement,
                                     {"AETitleDAO: Error while removing AETitle. Cannot open connection",
                                      "AETitleDAO: Error while removing AETitle. Can not execute query"},
                                     DAOUtils::namedBinder({{QStringLiteral(":id"), title.id}}));
}

QSharedPointer<AETitle> AETitleDAO::readRow(int id, const QString& title, const QString& address, int port,
                                            bool useTlsPort, int rights, int titleType,
                                            const QString& preferredTransferSyntax, const QString& description,
                                            const QString& certFile)
{
    return QSharedPointer<AETitle>::create(id, title, address, port, useTlsPort, rights, titleType,
                                           preferredTransferSyntax, description, certFile);
}
