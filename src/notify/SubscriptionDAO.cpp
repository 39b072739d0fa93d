/*
 * Reads and writes the stored pairs of event type and subscriber address. Requests too broad to
 * run are turned down before any SQL, with the same error type a failed statement gives, so
 * callers need one failure path only. Renaming takes two statements and therefore a transaction;
 * the other operations are single statements.
 */
#include "notify/SubscriptionDAO.h"

#include "db/SqlColumns.h"
#include "db/SqlConnection.h"
#include "db/SqlStatement.h"
#include "db/SqlTransaction.h"

namespace {

const QString subscriptionTypePlaceholder = QStringLiteral(":type");
const QString subscriptionAddressPlaceholder = QStringLiteral(":address");

QString subscriptionTypeText(EventType type)
{
    // The 8-bit value is promoted to int, so the text holds digits and not a character.
    return QString::number(qint8(type));
}

DbError subscriptionRefused(const QString& reason, const QString& attempted)
{
    // The reason goes in as the database text of a statement error, so a caller that logs the
    // error treats a refusal like a failed statement.
    return DbError(QSqlError(QString(), reason, QSqlError::StatementError), attempted);
}

}  // namespace

DbStatus SubscriptionDAO::addSubscription(SqlConnection& connection, EventType type, const QString& address)
{
    const QString attempted
        = QStringLiteral("adding the subscription of %1 to type %2").arg(address, subscriptionTypeText(type));
    if (type == EventType::None && address.isEmpty())
        return subscriptionRefused(QStringLiteral("neither a type nor an address"), attempted);
    return SqlStatement::execute(
        connection,
        QStringLiteral("INSERT INTO NOTIFICATION_SUBSCRIPTIONS (EVENT_TYPE, SUBSCRIBER) VALUES (:type, :address) "),
        SqlStatement::named(
            {{subscriptionTypePlaceholder, subscriptionTypeText(type)}, {subscriptionAddressPlaceholder, address}}),
        attempted);
}

DbStatus SubscriptionDAO::removeSubscriptions(SqlConnection& connection, EventType type, const QString& address)
{
    const QString attempted
        = QStringLiteral("removing the subscriptions of %1 to type %2").arg(address, subscriptionTypeText(type));
    // At least one condition must remain: without a type or an address the statement would end
    // after WHERE.
    if (type == EventType::None && address.isEmpty())
        return subscriptionRefused(QStringLiteral("neither a type nor an address"), attempted);
    QStringList conditions;
    QHash<QString, QVariant> values;
    // Each value is bound only together with its condition, so the placeholders in the text and
    // the bound names match. A type without an address gives "WHERE EVENT_TYPE = :type"; with
    // both, the conditions are joined by AND.
    if (type != EventType::None) {
        conditions << QStringLiteral("EVENT_TYPE = :type");
        values.insert(subscriptionTypePlaceholder, subscriptionTypeText(type));
    }
    if (!address.isEmpty()) {
        conditions << QStringLiteral("SUBSCRIBER = :address");
        values.insert(subscriptionAddressPlaceholder, address);
    }
    return SqlStatement::execute(connection,
                                 QStringLiteral("DELETE FROM NOTIFICATION_SUBSCRIPTIONS WHERE ")
                                     + conditions.join(QStringLiteral(" AND ")),
                                 SqlStatement::named(values), attempted);
}

DbResult<SubscriptionMap> SubscriptionDAO::getSubscriptions(SqlConnection& connection)
{
    const QString attempted = QStringLiteral("reading the subscriptions");
    const DbResult<QSqlQuery*> run = SqlStatement::run(
        connection, QStringLiteral("SELECT EVENT_TYPE, SUBSCRIBER FROM NOTIFICATION_SUBSCRIPTIONS"), {}, attempted);
    if (!run)
        return run.passOn<SubscriptionMap>();
    SubscriptionMap map;
    const DbStatus read = SqlStatement::readRows(
        connection, **run,
        [&map](const SqlColumns& row) {
            // Types are written as signed 8-bit numbers; the cast brings a negative one back into
            // the range of a byte, so -1 becomes 255.
            map.insert(EventType(quint8(row.number("EVENT_TYPE"))), row.text("SUBSCRIBER"));
        },
        attempted);
    if (!read)
        return read.passOn<SubscriptionMap>();
    return map;
}

DbStatus SubscriptionDAO::updateSubscriber(SqlConnection& connection, const QString& newAddress,
                                           const QString& oldAddress)
{
    const QString attempted = QStringLiteral("renaming subscriber %1 to %2").arg(oldAddress, newAddress);
    // Without an old address the statement would rename every subscriber.
    if (newAddress.isEmpty() || oldAddress.isEmpty())
        return subscriptionRefused(QStringLiteral("an empty address"), attempted);
    // Covers both statements below, so the removal of duplicates is not committed without the
    // rename. Each early return leaves before the commit.
    SqlTransaction transaction(connection);
    if (!transaction.begun())
        return transaction.begun();
    // Both statements use the same two placeholders, so one set of values serves them.
    const auto bind = SqlStatement::named(
        {{subscriptionAddressPlaceholder, newAddress}, {QStringLiteral(":address_old"), oldAddress}});
    // Pairs the new address already holds would otherwise be there twice (the inner select is wrapped
    // since MySQL cannot read the table it deletes from).
    const DbStatus deduplicated
        = SqlStatement::execute(connection,
                                QStringLiteral("DELETE FROM NOTIFICATION_SUBSCRIPTIONS WHERE SUBSCRIBER = :address_old"
                                               " AND EVENT_TYPE IN (SELECT EVENT_TYPE FROM (SELECT EVENT_TYPE"
                                               " FROM NOTIFICATION_SUBSCRIPTIONS WHERE SUBSCRIBER = :address) HELD)"),
                                bind, attempted);
    if (!deduplicated)
        return deduplicated;
    // Must follow the delete. If the old address holds types 1 and 2 and the new one holds 2, the
    // delete removes the old pair of type 2 and this moves only type 1, leaving the new address
    // with 1 and 2 once each.
    const DbStatus renamed = SqlStatement::execute(
        connection,
        QStringLiteral("UPDATE NOTIFICATION_SUBSCRIPTIONS SET SUBSCRIBER = :address WHERE SUBSCRIBER = :address_old"),
        bind, attempted);
    if (!renamed)
        return renamed;
    return transaction.commit();
}
