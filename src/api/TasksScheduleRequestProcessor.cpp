#include "api/TasksScheduleRequestProcessor.h"

#include "api/MediaType.h"
#include "db/ScheduleItemDAO.h"
#include "dicom/JsonMembers.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/ServerState.h"

#include <QJsonArray>
#include <QRegularExpression>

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

QTime tasksScheduleTimeOf(const QJsonObject& object, const QString& member)
{
    static const QRegularExpression shape(QStringLiteral("^\\d\\d:\\d\\d(:\\d\\d)?$"));
    const QString text = JsonMembers::text(object, member);
    if (!shape.match(text).hasMatch())
        return QTime();
    return QTime::fromString(text, text.size() == shortTimeFormat.size() ? shortTimeFormat : tasksScheduleTimeFormat);
}

// The stored window of the id, or the answer that ends the request (500 or 404).
QSharedPointer<ScheduleItem> storedItem(int id, ResponseData& refusal)
{
    QSharedPointer<ScheduleItem> item;
    if (!ScheduleItemDAO::selectById(id, item))
        refusal = ResponseData::internalServerError();
    else if (!item)
        refusal = ResponseData::notFound();
    return item;
}

// The window of a create or change body, or the answer refusing it (400).
std::optional<ScheduleItem> itemOfBody(const Http::Request& request, const QStringList& required, ResponseData& refusal)
{
    const QJsonObject body = Http::parseRequestJson(request, required, nullptr);
    const ScheduleItem item = TasksScheduleRequestProcessor::scheduleItemFromJson(body);
    if (body.isEmpty() || !TasksScheduleRequestProcessor::hasUsableTimes(item)) {
        refusal = ResponseData::badRequest(QString());
        return std::nullopt;
    }
    return item;
}

ResponseData scheduleChanged(ResponseData answer)
{
    emit ServerState::instance()->updateServerState();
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
    item.taskType
        = static_cast<ScheduleItem::TaskType>(static_cast<qint8>(JsonMembers::integer(object, taskTypeMember)));
    item.dayOfWeek = static_cast<qint16>(JsonMembers::integer(object, dayOfWeekMember));
    item.startTime = tasksScheduleTimeOf(object, startTimeMember);
    item.endTime = tasksScheduleTimeOf(object, endTimeMember);
    return item;
}

bool TasksScheduleRequestProcessor::hasUsableTimes(const ScheduleItem& item)
{
    if (!item.startTime.isValid())
        return !item.endTime.isValid();
    return item.endTime.isValid() && item.endTime >= item.startTime;
}

ResponseData TasksScheduleRequestProcessor::getScheduleItems(const Http::Request&, const Parameters&)
{
    QVector<QSharedPointer<ScheduleItem>> items;
    if (!ScheduleItemDAO::selectAll(items))
        return ResponseData::internalServerError();
    QJsonArray rows;
    for (const QSharedPointer<ScheduleItem>& item : items)
        rows.append(scheduleItemToJson(*item));
    return Http::ItemsRangePaging::wholeList(rows);
}

ResponseData TasksScheduleRequestProcessor::addScheduleItem(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    std::optional<ScheduleItem> item = itemOfBody(request, {}, refusal);
    if (!item)
        return refusal;
    if (!ScheduleItemDAO::insert(*item, item->id))
        return ResponseData::internalServerError();
    ResponseData answer = ResponseData::jsonObject(scheduleItemToJson(*item));
    answer.status = Http::Status::created;
    return scheduleChanged(std::move(answer));
}

ResponseData TasksScheduleRequestProcessor::getScheduleItem(const Http::Request&, const Parameters& parameters)
{
    ResponseData refusal;
    const QSharedPointer<ScheduleItem> item = storedItem(pathIdText(parameters).toInt(), refusal);
    return item ? ResponseData::jsonObject(scheduleItemToJson(*item)) : std::move(refusal);
}

ResponseData TasksScheduleRequestProcessor::updateScheduleItem(const Http::Request& request,
                                                               const Parameters& parameters)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    bool numeric = false;
    const int id = pathIdText(parameters).toInt(&numeric, 10);
    if (!numeric || id <= 0)
        return ResponseData::badRequest(QString());
    ResponseData refusal;
    if (!storedItem(id, refusal))
        return refusal;
    std::optional<ScheduleItem> item
        = itemOfBody(request, {taskTypeMember, dayOfWeekMember, startTimeMember, endTimeMember}, refusal);
    if (!item)
        return refusal;
    item->id = id;
    if (!ScheduleItemDAO::update(*item))
        return ResponseData::internalServerError();
    return scheduleChanged(ResponseData::jsonObject(scheduleItemToJson(*item)));
}

ResponseData TasksScheduleRequestProcessor::removeScheduleItem(const Http::Request&, const Parameters& parameters)
{
    ResponseData refusal;
    const QSharedPointer<ScheduleItem> item = storedItem(pathIdText(parameters).toInt(), refusal);
    if (!item)
        return refusal;
    if (!ScheduleItemDAO::remove(*item))
        return ResponseData::internalServerError();
    return scheduleChanged(ResponseData::noContent());
}
