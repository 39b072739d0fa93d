/*
 * Records status changes of HL7 orders as the DICOM side stores objects and works through worklist
 * steps. A change moves the order to its new status and inserts an event with the same time, in
 * one transaction; Hl7EventPass later turns the events into messages. The first stored object
 * moves an order to A and also leaves a deferred CM event, which further objects touch. The
 * DICOM-side functions return at once while the shared flag ordersPresent is false, so
 * setHl7OrdersPresent must have set it before they write anything.
 */
#include "hl7/net/Hl7EventWriters.h"

#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "dicom/records/AttributeKey.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/ScheduledProceduresWorklist.h"
#include "hl7/encoding/CodeTables.h"

#include <atomic>
#include <map>
#include <optional>

using namespace hl7;

namespace {

// Atomic, so that it can be set and read on different threads without a lock.
std::atomic<bool> ordersPresent{false};

// The comparison is exact, so an unknown text or another letter case gives none. No step text
// gives A, hence a step never creates the deferred completion.
std::optional<OrderStatus> orderStatusOfStep(const QString& stepStatus)
{
    static const std::map<QString, OrderStatus> statuses = {
        {StepStatus::Canceled, OrderStatus::CA},          {StepStatus::Completed, OrderStatus::CM},
        {StepStatus::Discontinued, OrderStatus::DC},      {StepStatus::InProgress, OrderStatus::IP},
        {QStringLiteral("IN PROGRESS"), OrderStatus::IP},
    };
    const auto found = statuses.find(stepStatus);
    if (found == statuses.end())
        return std::nullopt;
    return found->second;
}

// Moves the order to the status; the event time is the stored status time.
DbResult<QString> moveOrder(SqlConnection& connection, Hl7OrderRecord& order, OrderStatus status)
{
    const DbStatus moved = Hl7DAO::updateOrderStatus(connection, order, quint8(status));
    if (!moved)
        return moved.passOn<QString>();
    return order.dateStatusUpdate;
}

DbStatus insertEvent(SqlConnection& connection, const Hl7OrderRecord& order, OrderStatus status, const QString& time,
                     const QString& stationTitle, bool deferred)
{
    Hl7EventRecord event;
    event.status = quint8(status);
    event.orderId = order.id;
    event.eventTime = time;
    event.performedStationTitle = stationTitle;
    event.deferred = deferred;
    // Hl7EventPass sets withTiming for events with source 1.
    event.source = 1;
    const DbResult<quint64> inserted = Hl7DAO::insertEvent(connection, event);
    return inserted ? DbStatus() : inserted.passOn<void>();
}

// The order moved to the status with its event, and for an acceptance the deferred completion
// too; nothing to do without such an order.
DbStatus writeOrderEvents(SqlConnection& connection, Hl7OrderRecord& order, OrderStatus status,
                          const QString& stationTitle)
{
    // The order is moved first, because the update yields the time its events carry. An order
    // going from SC to A gets two events with that one time, A to be reported now and CM deferred,
    // while the order itself stays at A; another status gets one event.
    const DbResult<QString> time = moveOrder(connection, order, status);
    if (!time)
        return time.passOn<void>();
    const DbStatus event = insertEvent(connection, order, status, *time, stationTitle, false);
    if (!event || status != OrderStatus::A)
        return event;
    // The study counts as complete once no object came for the host's send-complete timeout.
    return insertEvent(connection, order, OrderStatus::CM, *time, stationTitle, true);
}

DbStatus writeStoredObjectEvents(SqlConnection& connection, const QString& studyInstanceUid)
{
    AttributeMap filter;
    filter.insert(int(AttributeKey::StudyInstanceUid), studyInstanceUid);
    ProcedureSearch::Page first;
    // The search stops at one worklist entry, and only that entry's order is moved.
    first.limit = 1;
    const DbResult<MWLDAO::Found> procedures = MWLDAO::searchProcedures(connection, filter, first);
    if (!procedures)
        return procedures.passOn<void>();
    if (procedures->records.isEmpty())
        return {};
    DbResult<Hl7OrderRecord> order = Hl7DAO::findOrderByMwlId(connection, quint64(procedures->records.front().id));
    // Finding no order is a success, since a worklist entry need not belong to an HL7 order.
    if (!order)
        return order.isFailure() ? order.passOn<void>() : DbStatus();
    // An order already at A, CM, DC or CA is left alone, so a later object neither repeats its
    // events nor takes it back to A.
    if (order->status != qint16(OrderStatus::SC) && order->status != qint16(OrderStatus::IP))
        return {};
    return writeOrderEvents(connection, *order, OrderStatus::A, QString());
}

DbStatus writeStepEvent(SqlConnection& connection, qint64 requestedProcedureId, OrderStatus status,
                        const QString& performedStationAeTitle)
{
    DbResult<Hl7OrderRecord> order = Hl7DAO::findOrderByMwlId(connection, quint64(requestedProcedureId));
    if (!order)
        return order.isFailure() ? order.passOn<void>() : DbStatus();
    // A repeated step message finds the status already set and writes no second event. A CM set
    // here also makes Hl7EventPass drop a deferred CM that is still waiting.
    if (order->status == qint16(status))
        return {};
    return writeOrderEvents(connection, *order, status, performedStationAeTitle);
}

// Does nothing on success, so callers can hand over a result without checking it.
void logEventWriteFailure(const DbStatus& written, const QString& what)
{
    if (written.isFailure())
        logWarn(LogModuleTag::Hl7) << "Cannot write the HL7 events of " << what << ": " << written.error().text();
}

}  // namespace

void setHl7OrdersPresent(bool present)
{
    ordersPresent = present;
}

void createHl7EventsForStoredObject(const QString& studyInstanceUid, SqlConnection& connection)
{
    if (!ordersPresent)
        return;
    const DbStatus written = TransactionRetry::run(connection, [&studyInstanceUid](SqlConnection& held) {
        return writeStoredObjectEvents(held, studyInstanceUid);
    });
    logEventWriteFailure(written, QStringLiteral("study %1").arg(studyInstanceUid));
}

void touchHl7EventsOfStudy(const QString& studyInstanceUid, SqlConnection& connection)
{
    if (!ordersPresent)
        return;
    const DbResult<QVector<Hl7EventRecord>> events = Hl7DAO::selectEventsOfStudy(connection, studyInstanceUid);
    if (!events) {
        logEventWriteFailure(events.passOn<void>(), QStringLiteral("study %1").arg(studyInstanceUid));
        return;
    }
    // Each update stands alone: a failed one is logged and the next is still tried.
    for (const Hl7EventRecord& event : *events) {
        if (event.deferred)
            logEventWriteFailure(Hl7DAO::updateEventTime(connection, event),
                                 QStringLiteral("study %1").arg(studyInstanceUid));
    }
}

DbStatus createHl7Event(qint64 requestedProcedureId, const QString& stepStatus, const QString& performedStationAeTitle,
                        SqlConnection& connection)
{
    if (!ordersPresent)
        return {};
    const std::optional<OrderStatus> status = orderStatusOfStep(stepStatus);
    // An unknown text is logged but counts as success, so the caller has no failure to act on.
    if (!status) {
        logWarn(LogModuleTag::Hl7) << "Unsupported dicom status '" << stepStatus << "' for create HL7 event";
        return {};
    }
    return TransactionRetry::run(connection, [&](SqlConnection& held) {
        return writeStepEvent(held, requestedProcedureId, *status, performedStationAeTitle);
    });
}
