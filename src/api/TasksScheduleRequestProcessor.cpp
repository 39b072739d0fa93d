/*
 * Answers the HTTP requests that list, read, add, change and remove scheduled task windows,
 * turning ScheduleItem into JSON and back. Each handler opens its own SqlConnection and works
 * through ScheduleItemDAO; a failed statement is logged and answered with 500. The helpers give
 * back either a value or a filled-in refusal, which the handler returns as it stands. The handlers
 * that change the schedule emit updateServerState only once their statement has succeeded.
 */
#include "api/TasksScheduleRequestProcessor.h"

#include "api/MediaType.h"
#include "core/logging/LogStream.h"
#include "db/ScheduleItemDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/JsonMembers.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/ServerState.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

using Http::ResponseData;
using Parameters = TasksScheduleRequestProcessor::Parameters;

namespace {

const QString tasksScheduleIdMember = QStringLiteral("id");
const QString taskTypeMember = QStringLiteral("taskType");
const QString dayOfWeekMember = QStringLiteral("dayOfWeek");
const QString startTimeMember = QStringLiteral("startTime");
const QString endTimeMember = QStringLiteral("endTime");
const QString tasksScheduleTimeFormat = QStringLiteral("HH:mm:ss");
const QString shortTimeFormat = QStringLiteral("HH:mm");

QString pathIdText(const Parameters& parameters)
{
    return parameters.value(QStringLiteral("schedule-id"));
}

QString timeText(const QTime& time)
{
    return time.isValid() ? time.toString(tasksScheduleTimeFormat) : QString(QLatin1String(""));
}

// The pattern insists on two-digit fields, then the length picks the format: "08:30" has 5
// characters and is read as HH:mm, "08:30:15" as HH:mm:ss. "8:30" fails the pattern, while "25:00"
// passes it but is no time of day; both give a time that is not valid.
QTime tasksScheduleTimeOf(const QJsonObject& object, const QString& member)
{
    static const QRegularExpression shape(QStringLiteral("^\\d\\d:\\d\\d(:\\d\\d)?$"));
    const QString text = JsonMembers::text(object, member);
    if (!shape.match(text).hasMatch())
        return QTime();
    return QTime::fromString(text, text.size() == shortTimeFormat.size() ? shortTimeFormat : tasksScheduleTimeFormat);
}

// The 500 answer of a failed schedule statement, its failure logged.
ResponseData tasksScheduleFailure(const DbError& error)
{
    logWarn(LogModuleTag::Http) << "TasksScheduleRequestProcessor: " << error.text();
    return ResponseData::internalServerError();
}

// The stored window of the id, or the answer that ends the request (500 or 404).
QSharedPointer<ScheduleItem> storedItem(SqlConnection& connection, int id, ResponseData& refusal)
{
    const DbResult<QSharedPointer<ScheduleItem>> item = ScheduleItemDAO::selectById(connection, id);
    if (item.isFailure())
        refusal = tasksScheduleFailure(item.error());
    else if (item.isNotFound())
        refusal = ResponseData::notFound();
    // A failed statement and a missing row both come out as a null pointer, so callers test the
    // pointer and then return the refusal filled in above.
    return item.valueOr({});
}

// The window of a create or change body, or the answer refusing it: the JSON reader's, or 400
// for a body without any member of a window, or naming the time that makes no window.
std::optional<ScheduleItem> itemOfBody(const Http::Request& request, const QStringList& required, ResponseData& refusal)
{
    const QJsonObject body = Http::parseRequestJson(request, required, &refusal);
    // The status alone tells whether the body was accepted, so the refusal has to come in with
    // status ok; one that already held an error would end the request here.
    if (refusal.status != Http::Status::ok)
        return std::nullopt;
    const QStringList members{taskTypeMember, dayOfWeekMember, startTimeMember, endTimeMember};
    // A body such as {"id": 7} stops here. Without this check it would become a window with no
    // times, which hasUsableTimes accepts.
    if (std::none_of(members.cbegin(), members.cend(), [&body](const QString& name) { return body.contains(name); })) {
        refusal
            = ResponseData::badRequest(QStringLiteral("request json has none of ") + members.join(QLatin1String(", ")));
        return std::nullopt;
    }
    const ScheduleItem item = TasksScheduleRequestProcessor::scheduleItemFromJson(body);
    if (!TasksScheduleRequestProcessor::hasUsableTimes(item)) {
        // With a valid start the end is to blame: 22:00 to 06:00 names endTime, and so does a
        // missing end. An end without a start names startTime.
        refusal = invalidJsonMember(item.startTime.isValid() ? endTimeMember : startTimeMember);
        return std::nullopt;
    }
    return item;
}

// Signals the running server that the stored schedule differs now, then passes the answer through.
// It has to follow the successful statement, so that a refused or failed request signals nothing.
ResponseData scheduleChanged(ServerState& state, ResponseData answer)
{
    emit state.updateServerState();
    return answer;
}

}  // namespace

QJsonObject TasksScheduleRequestProcessor::scheduleItemToJson(const ScheduleItem& item)
{
    return {{dayOfWeekMember, item.dayOfWeek},
            {endTimeMember, timeText(item.endTime)},
            {tasksScheduleIdMember, item.id},
            {startTimeMember, timeText(item.startTime)},
            {taskTypeMember, int(item.taskType)}};
}

ScheduleItem TasksScheduleRequestProcessor::scheduleItemFromJson(const QJsonObject& object)
{
    ScheduleItem item;
    item.id = JsonMembers::integer(object, tasksScheduleIdMember);
    // The cast keeps the low 8 bits, so 300 becomes 44; dayOfWeek is cut to 16 bits in the same
    // way.
    item.taskType
        = static_cast<ScheduleItem::TaskType>(static_cast<qint8>(JsonMembers::integer(object, taskTypeMember)));
    item.dayOfWeek = static_cast<qint16>(JsonMembers::integer(object, dayOfWeekMember));
    item.startTime = tasksScheduleTimeOf(object, startTimeMember);
    item.endTime = tasksScheduleTimeOf(object, endTimeMember);
    return item;
}

// One time without the other is refused. Both are compared within a single day, so a window can't
// run past midnight: 22:00 to 06:00 is refused, while 08:00 to 08:00 passes.
bool TasksScheduleRequestProcessor::hasUsableTimes(const ScheduleItem& item)
{
    if (!item.startTime.isValid())
        return !item.endTime.isValid();
    return item.endTime.isValid() && item.endTime >= item.startTime;
}

ResponseData TasksScheduleRequestProcessor::getScheduleItems(const Http::Request&, const Parameters&)
{
    SqlConnection connection;
    const DbResult<ScheduleItemDAO::Items> items = ScheduleItemDAO::selectAll(connection);
    if (!items)
        return tasksScheduleFailure(items.error());
    QJsonArray rows;
    for (const QSharedPointer<ScheduleItem>& item : *items)
        rows.append(scheduleItemToJson(*item));
    return Http::ItemsRangePaging::wholeList(rows);
}

ResponseData TasksScheduleRequestProcessor::addScheduleItem(ServerState& state, const Http::Request& request,
                                                            const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    std::optional<ScheduleItem> item = itemOfBody(request, {}, refusal);
    if (!item)
        return refusal;
    SqlConnection connection;
    const DbResult<int> id = ScheduleItemDAO::insert(connection, *item);
    if (!id)
        return tasksScheduleFailure(id.error());
    // Any "id" sent in the body was read into the item too; the one from the insert replaces it
    // before the answer is built.
    item->id = *id;
    ResponseData answer = ResponseData::jsonObject(scheduleItemToJson(*item));
    answer.status = Http::Status::created;
    return scheduleChanged(state, std::move(answer));
}

ResponseData TasksScheduleRequestProcessor::getScheduleItem(const Http::Request&, const Parameters& parameters)
{
    SqlConnection connection;
    ResponseData refusal;
    // Text that is no number converts to 0 and is looked up as id 0, where updateScheduleItem
    // answers 400 instead.
    const QSharedPointer<ScheduleItem> item = storedItem(connection, pathIdText(parameters).toInt(), refusal);
    return item ? ResponseData::jsonObject(scheduleItemToJson(*item)) : std::move(refusal);
}

ResponseData TasksScheduleRequestProcessor::updateScheduleItem(ServerState& state, const Http::Request& request,
                                                               const Parameters& parameters)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    bool numeric = false;
    const int id = pathIdText(parameters).toInt(&numeric, 10);
    // "abc", "0" and "-3" all end here, before a connection is opened.
    if (!numeric || id <= 0)
        return ResponseData::badRequest(QString());
    SqlConnection connection;
    ResponseData refusal;
    // The window is looked up before the body is read, so an unknown id gives 404 even if the body
    // is wrong as well.
    if (!storedItem(connection, id, refusal))
        return refusal;
    // The new window is built from the body alone and takes nothing over from the stored one,
    // hence all four members are required.
    std::optional<ScheduleItem> item
        = itemOfBody(request, {taskTypeMember, dayOfWeekMember, startTimeMember, endTimeMember}, refusal);
    if (!item)
        return refusal;
    // The id of the path wins over an "id" in the body, so the request changes the window it
    // addresses.
    item->id = id;
    const DbStatus updated = ScheduleItemDAO::update(connection, *item);
    if (!updated)
        return tasksScheduleFailure(updated.error());
    return scheduleChanged(state, ResponseData::jsonObject(scheduleItemToJson(*item)));
}

ResponseData TasksScheduleRequestProcessor::removeScheduleItem(ServerState& state, const Http::Request&,
                                                               const Parameters& parameters)
{
    SqlConnection connection;
    ResponseData refusal;
    // Reading the window first gives 404 for an unknown id and supplies the item that remove
    // takes.
    const QSharedPointer<ScheduleItem> item = storedItem(connection, pathIdText(parameters).toInt(), refusal);
    if (!item)
        return refusal;
    const DbStatus removed = ScheduleItemDAO::remove(connection, *item);
    if (!removed)
        return tasksScheduleFailure(removed.error());
    return scheduleChanged(state, ResponseData::noContent());
}
