/*
 * Lists, removes and restarts stored notification events and reads and writes the settings of
 * their delivery. Helpers hand back refusals as an optional answer: a value ends the request,
 * nullopt lets it go on. The handlers for a single event look it up through findEvent first and
 * then write with a connection of their own. Failed database calls are logged and answered 500,
 * whereas settings that could not be stored get the answer of SettingsNotSaved.
 */
#include "api/EventsRequestProcessor.h"

#include "api/MediaType.h"
#include "api/QueryFilter.h"
#include "api/SettingsNotSaved.h"
#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "notify/EventDAO.h"
#include "notify/EventsFilter.h"
#include "notify/SenderRegistry.h"
#include "settings/EventsSettings.h"
#include "settings/SettingValueChecks.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>
#include <optional>

using Http::ResponseData;

namespace {

const QString eventsTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

// Shared by eventsSettingsJson and updateSettings, so that the settings are read and written under
// the same names.
const QString attemptsMember = QStringLiteral("attemptsProcessEvent");
const QString checkIntervalMember = QStringLiteral("checkInterval");
const QString lifetimeMember = QStringLiteral("eventLifetime");

// The query items in the order they are checked, each with the criterion it fills and the answer
// when the value is refused; the first refusal ends the request.
struct QueryCriterion {
    const char* item;
    EventsFilter::Criterion criterion;
    const char* refusal;
};

// The three date criteria share one refusal text, so the answer does not tell which of them was
// wrong.
const QueryCriterion queryCriteria[] = {
    {"event-type", EventsFilter::Type, "Incorrect type parameter specified."},
    {"status", EventsFilter::Status, "Incorrect status parameter specified."},
    {"event-date", EventsFilter::Date, "Incorrect date parameter specified."},
    {"event-date-after", EventsFilter::DateAfter, "Incorrect date parameter specified."},
    {"event-date-before", EventsFilter::DateBefore, "Incorrect date parameter specified."},
    {"subscriber", EventsFilter::Subscriber, "Incorrect subscriber parameter specified."},
};

// The answer to a write; a failure is logged with what the request was doing.
ResponseData eventsDoneOrFailed(const DbStatus& done)
{
    if (done)
        return ResponseData::noContent();
    logWarn(LogModuleTag::Http) << "EventsRequestProcessor: " << done.error().text();
    return ResponseData::internalServerError();
}

// The filter of the query, or the answer that refuses it.
std::optional<ResponseData> fillFilter(const QUrlQuery& query, EventsFilter& filter)
{
    const QueryFilter::Sort sort = QueryFilter::sortOf(query);
    filter.ascending = sort.ascending;
    // The sort key is checked ahead of the table, so a query with a wrong sort and a wrong type is
    // refused for its sort.
    if (!filter.addCriterion(EventsFilter::SortBy, sort.key))
        return ResponseData::badRequest(QStringLiteral("Incorrect sort parameter specified."));
    filter.schemes = senderSchemes();
    for (const QueryCriterion& item : queryCriteria) {
        // Nothing here tests whether the query has the item: addCriterion also gets what
        // QueryFilter::value returns for an absent one and has to accept it, or else a query would
        // need to name all six.
        if (!filter.addCriterion(item.criterion, QueryFilter::value(query, item.item)))
            return ResponseData::badRequest(QString::fromLatin1(item.refusal));
    }
    return std::nullopt;
}

// The stored event of the path's id, or the answer that ends the request.
std::optional<ResponseData> findEvent(const Http::ResourceHandler::Parameters& parameters,
                                      QSharedPointer<EventData>& event)
{
    bool numeric = false;
    // Base 10 is fixed: "12" is taken, while "0x1f", "1.5", an empty text or a number beyond the
    // range of int clears `numeric` and leads to 400.
    const int id = parameters.value(QStringLiteral("event-id")).toInt(&numeric, 10);
    if (!numeric)
        return ResponseData::badRequest(QString());
    SqlConnection connection;
    DbResult<QSharedPointer<EventData>> found = EventDAO::selectOne(connection, id);
    // A missing row is an ordinary outcome and gives 404 without a log line; a failed query is
    // logged and gives 500.
    if (found.isNotFound())
        return ResponseData::notFound();
    if (found.isFailure()) {
        logWarn(LogModuleTag::Http) << "EventsRequestProcessor: " << found.error().text();
        return ResponseData::internalServerError();
    }
    // `event` is set only on this path, so callers may dereference it only after nullopt.
    event = std::move(found).value();
    return std::nullopt;
}

// Reads the settings object at each call, so the answer to an update shows what the settings hold
// and not an echo of the request.
ResponseData eventsSettingsJson()
{
    const EventsSettings& settings = *EventsSettings::instance();
    return ResponseData::jsonObject({{attemptsMember, settings.attemptsProcessEvent()},
                                     {QStringLiteral("canChange"), settings.isLoaded()},
                                     {checkIntervalMember, settings.checkInterval()},
                                     {lifetimeMember, settings.eventLifetime()},
                                     {QStringLiteral("needRestart"), settingsChanged()}});
}

// A JSON number rounded, a text holding a decimal integer, or a boolean as 1 or 0.
std::optional<int> settingInteger(const QJsonValue& value)
{
    // A true counts as 1 and is accepted by updateSettings; a false becomes 0, which is refused
    // there as not positive.
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (value.isString())
        return parseIntText(value.toString());
    if (!value.isDouble())
        return std::nullopt;
    // std::round takes halves away from zero: 2.5 becomes 3, and 0.4 becomes 0.
    const double rounded = std::round(value.toDouble());
    // The range is checked before the cast, because converting a double that does not fit into an
    // int is undefined behaviour. Both limits of int are exact as doubles.
    if (rounded < double(std::numeric_limits<int>::min()) || rounded > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(rounded);
}

}  // namespace

QJsonObject EventsRequestProcessor::eventToJson(const EventData& event)
{
    // An event not yet delivered has no valid time and gets a JSON null, so the member is present
    // in every row.
    const QJsonValue delivered
        = event.deliveryTime.isValid() ? QJsonValue(event.deliveryTime.toString(eventsTimeFormat)) : QJsonValue();
    // The context goes out as a text that contains compact JSON, not as a nested object; a client
    // has to parse it a second time.
    return {{QStringLiteral("context"), QString::fromUtf8(QJsonDocument(event.context).toJson(QJsonDocument::Compact))},
            {QStringLiteral("datetime"), event.eventTime.toString(eventsTimeFormat)},
            {QStringLiteral("event-type"), eventTypeToString(event.type)},
            {QStringLiteral("id"), event.id},
            {QStringLiteral("notification-datetime"), delivered},
            {QStringLiteral("status"), eventStatusToString(event.status)},
            {QStringLiteral("subscriber"), event.address}};
}

ResponseData EventsRequestProcessor::getEvents(const Http::Request& request, const Parameters&)
{
    const Http::ItemsRangePaging paging(request);
    // A bad range is refused before the filter is read or the database is asked.
    if (std::optional<ResponseData> refusal = paging.refusal())
        return std::move(*refusal);
    EventsFilter filter;
    if (std::optional<ResponseData> refusal = fillFilter(QUrlQuery(request.url), filter))
        return std::move(*refusal);
    SqlConnection connection;
    const DbResult<EventDAO::Page> page = EventDAO::find(connection, filter, int(paging.limit()), int(paging.offset()));
    if (!page) {
        logWarn(LogModuleTag::Http) << "EventsRequestProcessor: " << page.error().text();
        return ResponseData::internalServerError();
    }
    QJsonArray rows;
    for (const QSharedPointer<EventData>& event : page->events)
        rows.append(eventToJson(*event));
    return paging.answer(rows, page->total);
}

ResponseData EventsRequestProcessor::cleanupEvents(const Http::Request&, const Parameters&)
{
    SqlConnection connection;
    // The function itself is passed, not its result, so TransactionRetry::run decides when it is
    // called on this connection.
    return eventsDoneOrFailed(TransactionRetry::run(connection, EventDAO::removeOutdated));
}

ResponseData EventsRequestProcessor::restartFailedEvents(const Http::Request&, const Parameters&)
{
    SqlConnection connection;
    return eventsDoneOrFailed(TransactionRetry::run(connection, EventDAO::resetFailed));
}

ResponseData EventsRequestProcessor::getEventTypes(const Http::Request&, const Parameters&)
{
    QJsonArray names;
    // Relies on the type codes running from 0 to eventTypeCount - 1 without a gap; the names come
    // out in the order of the codes.
    for (int code = 0; code < eventTypeCount; ++code)
        names.append(eventTypeToString(EventType(code)));
    return ResponseData::jsonArray(names);
}

ResponseData EventsRequestProcessor::getEventStatuses(const Http::Request&, const Parameters&)
{
    QJsonArray names;
    // The statuses are listed by hand, so a new one has to be added here to appear in the answer.
    for (EventStatus status : {EventStatus::Pending, EventStatus::Sent, EventStatus::Failed})
        names.append(eventStatusToString(status));
    return ResponseData::jsonArray(names);
}

ResponseData EventsRequestProcessor::removeEvent(const Http::Request&, const Parameters& parameters)
{
    QSharedPointer<EventData> event;
    // The look-up comes first so that an unknown id is answered 404 and a malformed one 400.
    if (std::optional<ResponseData> failure = findEvent(parameters, event))
        return std::move(*failure);
    SqlConnection connection;
    // Look-up and removal are separate steps, so the row may change or disappear in between; the
    // answer then follows what remove reports.
    return eventsDoneOrFailed(EventDAO::remove(connection, event->id));
}

ResponseData EventsRequestProcessor::restartEvent(const Http::Request&, const Parameters& parameters)
{
    QSharedPointer<EventData> event;
    if (std::optional<ResponseData> failure = findEvent(parameters, event))
        return std::move(*failure);
    SqlConnection connection;
    const DbStatus reset = EventDAO::resetOne(connection, event->id);
    // Only a failure is passed on here, since eventsDoneOrFailed would answer a success with 204
    // and no body, while this request returns the event.
    if (!reset)
        return eventsDoneOrFailed(reset);
    // The event was read before the reset, so its status is brought into line by hand instead of
    // by a second query.
    event->status = EventStatus::Pending;
    return ResponseData::jsonObject(eventToJson(*event));
}

ResponseData EventsRequestProcessor::getSettings(const Http::Request&, const Parameters&)
{
    return eventsSettingsJson();
}

ResponseData EventsRequestProcessor::updateSettings(const Http::Request& request, const Parameters&)
{
    const QStringList members{attemptsMember, checkIntervalMember, lifetimeMember};
    ResponseData refusal;
    const QJsonObject body = Http::parseRequestJson(request, members, &refusal);
    if (body.isEmpty())
        return refusal;
    // Runs parallel to `members`: the loop pairs them by index, so both must keep the same order
    // or a number is stored under another setting.
    const QString keys[]
        = {EventsSettings::attemptsProcessEventKey, EventsSettings::checkIntervalKey, EventsSettings::eventLifetimeKey};
    QHash<QString, QVariant> values;
    for (int i = 0; i < members.size(); ++i) {
        const std::optional<int> number = settingInteger(body.value(members.at(i)));
        // The first member that is no integer or not above zero ends the request. Nothing is
        // written before the loop has accepted all three, so a bad last member does not leave the
        // first two stored.
        if (!number || *number <= 0)
            return invalidJsonMember(members.at(i));
        values.insert(keys[i], *number);
    }
    SettingsWriteTransaction transaction;
    // Each step runs only when the one before succeeded, so a failed update is not committed.
    if (!transaction.begun() || !EventsSettings::instance()->updateListOfSettings(values, true)
        || !transaction.commit())
        return SettingsNotSaved::answer();
    return eventsSettingsJson();
}
