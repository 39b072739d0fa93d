#include "notify/SubscriptionDAO.h"

#include "core/logging/LogStream.h"
#include "db/DAOUtils.h"
#include "db/SqlColumns.h"
#include "db/SqlConnection.h"

namespace {

const QString typePlaceholder = QStringLiteral(":type");
const QString addressPlaceholder = QStringLiteral(":address");

QString subscriptionTypeText(EventType type)
{
    return QString::number(qint8(type));
}

}  // namespace

bool SubscriptionDAO::addSubscription(EventType type, const QString& address)
{
    if (type == EventType::None && address.isEmpty()) {
        logWarn(LogModuleTag::Storage)
            << "SubscriptionDAO: Error during adding subscription. Invalid request parameters.";
        return false;
    }
    return DAOUtils::runOwnStatement(
        QStringLiteral("INSERT INTO NOTIFICATION_SUBSCRIPTIONS (EVENT_TYPE, SUBSCRIBER) VALUES (:type, :address) "),
        {"SubscriptionDAO: Error during adding subscription. Cannot open connection",
         "SubscriptionDAO: Error during adding subscription. Cannot execute query"},
        DAOUtils::namedBinder({{typePlaceholder, subscriptionTypeText(type)}, {addressPlaceholder, address}}));
}

bool SubscriptionDAO::removeSubscriptions(EventType type, const QString& address, SqlConnection* connection)
{
    if (type == EventType::None && address.isEmpty()) {
        logWarn(LogModuleTag::Storage) << "SubscriptionDAO: Error removing subscription. Invalid request parameters.";
        return false;
    }
    QStringList conditions;
    QHash<QString, QVariant> values;
    if (type != EventType::None) {
        conditions << QStringLiteral("EVENT_TYPE = :type");
        values.insert(typePlaceholder, subscriptionTypeText(type));
    }
    if (!address.isEmpty()) {
        conditions << QStringLiteral("SUBSCRIBER = :address");
        values.insert(addressPlaceholder, address);
    }
    return DAOUtils::runStatementOn(connection,
                                    QStringLiteral("DELETE FROM NOTIFICATION_SUBSCRIPTIONS WHERE ")
                                        + conditions.join(QStringLiteral(" AND ")),
                                    {"SubscriptionDAO: Error removing subscription. Cannot open connection",
                                     "SubscriptionDAO: Error removing subscription. Cannot execute query"},
                                    DAOUtils::namedBinder(values));
}

bool SubscriptionDAO::getSubscriptions(SubscriptionMap& map)
{
    const char* failed = "SubscriptionDAO: Error getting list of subscriptions. Cannot execute query";
    const DAOUtils::RowReader readRows = [&map, failed](SqlConnection& connection) {
        return DAOUtils::readRows(connection, failed, [&map](const SqlColumns& row) {
            map.insert(EventType(quint8(row.number("EVENT_TYPE"))), row.text("SUBSCRIBER"));
        });
    };
    return DAOUtils::runOwnStatement(
        QStringLiteral("SELECT EVENT_TYPE, SUBSCRIBER FROM NOTIFICATION_SUBSCRIPTIONS"),
        {"SubscriptionDAO: Error getting list of subscriptions. Cannot open connection", failed},
        DAOUtils::QueryBinder(), readRows);
}

bool SubscriptionDAO::updateSubscriber(const QString& newAddress, const QString& oldAddress, SqlConnection* connection)
{
    // Without an old address the statement would rename every subscriber.
    if (newAddress.isEmpty() || oldAddress.isEmpty()) {
        logWarn(LogModuleTag::Storage)
            << "SubscriptionDAO: Error updating list of subscriptions. Incorrect data to update";
        return false;
    }
    const DAOUtils::StatementMessages messages{
        "SubscriptionDAO: Error updating list of subscriptions. Cannot open connection",
        "SubscriptionDAO: Error updating list of subscriptions. Cannot execute query"};
    const auto bind
        = DAOUtils::namedBinder({{addressPlaceholder, newAddress}, {QStringLiteral(":address_old"), oldAddress}});
    // Pairs the new address already holds would otherwise be there twice (the inner select is wrapped
    // since MySQL cannot read the table it deletes from).
    return DAOUtils::runStatementOn(
               connection,
               QStringLiteral("DELETE FROM NOTIFICATION_SUBSCRIPTIONS WHERE SUBSCRIBER = :address_old"
                              " AND EVENT_TYPE IN (SELECT EVENT_TYPE FROM (SELECT EVENT_TYPE"
                              " FROM NOTIFICATION_SUBSCRIPTIONS WHERE SUBSCRIBER = :address) HELD)"),
               messages, bind)
        && DAOUtils::runStatementOn(
               connection,
               QStringLiteral(
                   "UPDATE NOTIFICATION_SUBSCRIPTIONS SET SUBSCRIBER = :address WHERE SUBSCRIBER = :address_old"),
               messages, bind);
}
