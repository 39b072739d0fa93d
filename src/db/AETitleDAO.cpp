/*
 * Reads, inserts, rewrites and deletes rows of AE_TITLES. Each call binds its values by name, runs
 * one statement on the caller's connection through SqlStatement and hands a failure back in its
 * result rather than throwing it here. Reading goes from the shared select text through a row
 * callback to readRow, which builds the records. The class keeps no state, and this code neither
 * begins nor commits a transaction.
 */
#include "db/AETitleDAO.h"

#include "db/DAOUtils.h"
#include "db/DatabaseSettings.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"

#include <QHash>
#include <QVariant>

namespace {

// The %1 is filled with an SQL expression for the id, while the named placeholders are bound as
// values. Some placeholders differ from those of the update for the same column, such as
// :description here and :desc there, so a binding list can't be copied from one to the other.
const QString aeTitleInsertStatement = QStringLiteral(
    "INSERT  INTO  AE_TITLES (ID,  AE_TITLE,  DESCRIPTION,  PREFERRED_TRANSFER_SYNTAX,  IP,  PORT,  "
    "USE_SECURE_PORT,  RIGHTS,  TITLE_TYPE ) VALUES ( %1, :aetitle, :description, :transfer_syntax, :ip_address, "
    ":port, :use_secure_port, :rights, :type)");

// The type is written too, so an update can move a title from one type's list to another's.
const QString aeTitleUpdateStatement = QStringLiteral(
    "UPDATE  AE_TITLES SET  AE_TITLE = :aetitle,  DESCRIPTION = :desc,  PREFERRED_TRANSFER_SYNTAX = :preferred_ts,  "
    "IP = :ip,  PORT = :port,  USE_SECURE_PORT = :is_secure,  RIGHTS = :rights,  TITLE_TYPE = :type,  "
    "CERT_FILE_NAME = :cert_file WHERE  ID = :id");

const QString aeTitleRemoveStatement = QStringLiteral("DELETE FROM AE_TITLES WHERE ID = :id");

// Texts go in as empty texts rather than NULL, which the NOT NULL columns refuse.
QVariant aeTitleText(const QString& value)
{
    // A null QString would be bound as NULL, so it is swapped for an empty one that isn't null.
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}

}  // namespace

// The result is either the complete list or the error. An empty list means that no row has this
// type.
DbResult<AETitleDAO::Titles> AETitleDAO::select(SqlConnection& connection, int titleType)
{
    const QString attempted = QStringLiteral("selecting the AE titles of type %1").arg(titleType);
    const DbResult<QSqlQuery*> run = SqlStatement::run(
        connection, aeTitleSelectQuery(), SqlStatement::named({{QStringLiteral(":type"), titleType}}), attempted);
    if (!run)
        return run.passOn<Titles>();
    Titles titles;
    // The callback fills titles as the rows come in. If reading fails midway, the rows gathered so
    // far are dropped with the local list.
    const DbStatus read = SqlStatement::readRows(
        connection, **run,
        [&titles, titleType](const SqlColumns& row) {
            // The select returns no TITLE_TYPE column, so the type that was searched for is put
            // into each record. TRANSFER_SYNTAX is the alias the query gives to
            // PREFERRED_TRANSFER_SYNTAX; renaming it there breaks this read.
            titles.append(readRow(row.number("ID"), row.text("AE_TITLE"), row.text("IP"), row.number("PORT"),
                                  row.number("USE_SECURE_PORT") != 0, row.number("RIGHTS"), titleType,
                                  row.text("TRANSFER_SYNTAX"), row.text("DESCRIPTION"), row.text("CERT_FILE_NAME")));
        },
        attempted);
    if (!read)
        return read.passOn<Titles>();
    return titles;
}

DbResult<int> AETitleDAO::insert(SqlConnection& connection, const AETitle& title)
{
    // This is SQL text, not a value: "NULL" on MySQL, "nextval('AE_TITLES_SEQUENCE')" on other
    // drivers. Bound as a parameter, the nextval call would be stored as a plain string instead of
    // being run.
    const QString idValue
        = DAOUtils::autoIncrementValue(DatabaseSettings::instance()->driverName(), QStringLiteral("AE_TITLES"));
    const QString attempted = QStringLiteral("inserting AE title %1").arg(title.title);
    const DbResult<QSqlQuery*> run
        = SqlStatement::run(connection, aeTitleInsertStatement.arg(idValue),
                            SqlStatement::named({
                                {QStringLiteral(":aetitle"), aeTitleText(title.title)},
                                {QStringLiteral(":description"), aeTitleText(title.description)},
                                {QStringLiteral(":transfer_syntax"), aeTitleText(title.preferredTransferSyntax)},
                                {QStringLiteral(":ip_address"), aeTitleText(title.address)},
                                {QStringLiteral(":port"), title.port},
                                {QStringLiteral(":use_secure_port"), int(title.useTlsPort)},
                                {QStringLiteral(":rights"), title.rights},
                                {QStringLiteral(":type"), title.type},
                            }),
                            attempted);
    if (!run)
        return run.passOn<int>();
    // The new id is asked of the same query that ran the insert, so this must follow the check
    // that the run succeeded.
    const DbResult<qint64> id = SqlStatement::insertedId(**run, attempted);
    return id ? DbResult<int>(int(*id)) : id.passOn<int>();
}

DbStatus AETitleDAO::update(SqlConnection& connection, const AETitle& title)
{
    return SqlStatement::execute(connection, aeTitleUpdateStatement,
                                 SqlStatement::named({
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
                                 }),
                                 QStringLiteral("updating AE title %1").arg(title.id));
}

// Only the id selects the row; the record's other fields are not compared with what is stored.
DbStatus AETitleDAO::remove(SqlConnection& connection, const AETitle& title)
{
    return SqlStatement::execute(connection, aeTitleRemoveStatement,
                                 SqlStatement::named({{QStringLiteral(":id"), title.id}}),
                                 QStringLiteral("removing AE title %1").arg(title.id));
}

QSharedPointer<AETitle> AETitleDAO::readRow(int id, const QString& title, const QString& address, int port,
                                            bool useTlsPort, int rights, int titleType,
                                            const QString& preferredTransferSyntax, const QString& description,
                                            const QString& certFile)
{
    // The arguments are forwarded by position to the constructor of AETitle. Several neighbours
    // share a type, so swapping two of them would still compile.
    return QSharedPointer<AETitle>::create(id, title, address, port, useTlsPort, rights, titleType,
                                           preferredTransferSyntax, description, certFile);
}
