#include "api/SubscriptionsRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/MediaType.h"
#include "api/QueryFilter.h"
#include "db/BoundedTextColumns.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "notify/SenderRegistry.h"
#include "notify/SubscriptionManager.h"
#include "settings/ServerState.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

using Http::ResponseData;

namespace {

const char* const typeItem = "event-type";
const char* const subscriberItem = "subscriber";
const QString typeMember = QString::fromLatin1(typeItem);
const QString subscriberMember = QString::fromLatin1(subscriberItem);

ResponseData badEventType()
{
    return ResponseData::badRequest(QStringLiteral("Incorrect 'event-type' parameter specified."));
}

ResponseData badSubscriber()
{
    return ResponseData::badRequest(QStringLiteral("Incorrect 'subscriber' parameter specified."));
}

bool isSubscriber(const QString& text)
{
    return hasSubscriberForm(text, senderSchemes());
}

QJsonObject subscriptionJson(EventType type, const QString& subscriber)
{
    return {{typeMember, eventTypeToString(type)}, {subscriberMember, subscriber}};
}

QJsonObject withNeedRestart(QJsonObject object, const ServerState& state)
{
    object.insert(QStringLiteral("needRestart"), state.needRestart());
    return object;
}

// The pairs of the map that pass the query's filters, in the map's order.
QJsonArray matchingSubscriptions(const SubscriptionMap& map, EventType type, const QString& subscriber)
{
    QJsonArray rows;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if ((type == EventType::None || it.key() == type) && (subscriber.isEmpty() || it.value() == subscriber))
            rows.append(subscriptionJson(it.key(), it.value()));
    }
    return rows;
}

}  // namespace

ResponseData SubscriptionsRequestProcessor::getSubscriptions(SubscriptionManager& subscriptions,
                                                             const Http::Request& request, const Parameters&)
{
    const Http::ItemsRangePaging paging(request);
    if (std::optional<ResponseData> refusal = paging.refusal())
        return std::move(*refusal);
    const QUrlQuery query(request.url);
    const QString typeName = QueryFilter::value(query, typeItem);
    const EventType type = eventTypeFromString(typeName);
    if (!typeName.isEmpty() && type == EventType::None)
        return ResponseData::badRequest(QStringLiteral("Incorrect 'type' parameter specified."));
    const QString subscriber = QueryFilter::value(query, subscriberItem);
    if (!subscriber.isEmpty() && !isSubscriber(subscriber))
        return badSubscriber();
    const QJsonArray all = matchingSubscriptions(subscriptions.subscriptions(), type, subscriber);
    QJsonArray page;
    for (qint64 i = paging.offset(); i < all.size() && i - paging.offset() < paging.limit(); ++i)
        page.append(all.at(int(i)));
    return paging.answer(page, all.size());
}

ResponseData SubscriptionsRequestProcessor::addSubscription(SubscriptionManager& subscriptions,
                                                            const ServerState& state, const Http::Request& request,
                                                            const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    const QJsonObject body = Http::parseRequestJson(request, {typeMember, subscriberMember}, &refusal);
    if (body.isEmpty())
        return refusal;
    const EventType type = eventTypeFromString(body.value(typeMember).toString());
    if (type == EventType::None)
        return badEventType();
    const QString subscriber = body.value(subscriberMember).toString();
    if (!isSubscriber(subscriber))
        return badSubscriber();
    if (std::optional<ResponseData> overlong
        = ColumnText::firstOverlong({{subscriberMember, subscriber, BoundedTextColumns::subscriber}}))
        return std::move(*overlong);
    switch (subscriptions.subscribe(type, subscriber)) {
    case SubscriptionManager::SubscribeResult::Refused:
        return badSubscriber();
    case SubscriptionManager::SubscribeResult::Failed:
        return ResponseData::internalServerError();
    case SubscriptionManager::SubscribeResult::Added:
        break;
    }
    ResponseData answer = ResponseData::jsonObject(withNeedRestart(subscriptionJson(type, subscriber), state));
    answer.status = Http::Status::created;
    return answer;
}

ResponseData SubscriptionsRequestProcessor::removeSubscriptions(SubscriptionManager& subscriptions,
                                                                const ServerState& state, const Http::Request& request,
                                                                const Parameters&)
{
    const QUrlQuery query(request.url);
    const QString typeName = QueryFilter::value(query, typeItem);
    const QString subscriber = QueryFilter::value(query, subscriberItem);
    if (typeName.isEmpty() && subscriber.isEmpty())
        return ResponseData::badRequest(QStringLiteral("Specify at least one of the two options."));
    const EventType type = eventTypeFromString(typeName);
    if (!typeName.isEmpty() && type == EventType::None)
        return badEventType();
    if (!subscriber.isEmpty() && !isSubscriber(subscriber))
        return badSubscriber();
    if (subscriptions.unsubscribe(type, subscriber) < 0)
        return ResponseData::internalServerError();
    return ResponseData::jsonObject(withNeedRestart({}, state));
}
