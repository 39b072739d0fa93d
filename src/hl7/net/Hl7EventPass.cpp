/*
 * Turns stored HL7 events into order-status messages and removes those that are settled. Each
 * event is joined with its order and worklist entry into StatusFacts, which are offered to the
 * hosts in the order given. The outcome decides about the event: it stays only if a host answers
 * Later, none handles it and it is not too old. The batch may run again after a conflict, so the
 * handlers keep their results in the database alone.
 */
#include "hl7/net/Hl7EventPass.h"

#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "dicom/records/ScheduledProceduresWorklist.h"
#include "hl7/net/Hl7HostWorker.h"
#include "hl7/net/Hl7StatusReporter.h"

#include <QDateTime>

using namespace hl7;

namespace {

using Hl7EventPassOutcome = Hl7StatusReporter::Outcome;

// Calendar days count: from 1 May, 8 May gives 7 and the event is kept, 9 May gives 8 and it is
// too old. An unreadable time never makes an event old.
bool tooOld(const Hl7EventRecord& event)
{
    const QDateTime time = QDateTime::fromString(event.eventTime, Qt::ISODate);
    return time.isValid() && time.daysTo(QDateTime::currentDateTimeUtc()) > Hl7EventPass::maxAgeDays;
}

// A failure when the pass must be abandoned.
DbStatus handleHl7Event(const Hl7EventRecord& event, const std::vector<const Hl7HostWorker*>& workers,
                        SqlConnection& connection)
{
    DbResult<Hl7OrderRecord> found = Hl7DAO::findOrderById(connection, event.orderId);
    if (found.isFailure())
        return found.passOn<void>();
    // A missing order is no failure: the id 0 then skips the hosts, and the event is deleted.
    Hl7OrderRecord order = found.valueOr(Hl7OrderRecord());
    Hl7EventPassOutcome outcome = Hl7EventPassOutcome::Never;
    // The order may have been completed by a worklist step before its deferred completion came
    // due; the event is then removed without a second message.
    const bool reachedAlready = event.deferred && qint16(event.status) == order.status;
    if (order.id != 0 && !reachedAlready) {
        const DbResult<ScheduledProceduresWorklist> entry = MWLDAO::findById(connection, quint64(order.mwlId));
        if (entry.isFailure())
            return entry.passOn<void>();
        const ScheduledProceduresWorklist procedure = entry.valueOr(ScheduledProceduresWorklist());
        StatusFacts facts;
        facts.studyUid = procedure.studyUid;
        facts.withTiming = event.source == 1;
        if (!procedure.steps.isEmpty()) {
            facts.performedStart = procedure.steps.front().performedStartDateTime;
            facts.stepId = quint64(procedure.steps.front().id);
        }
        facts.procedureId = quint64(order.mwlId);
        facts.hl7OrderId = order.id;
        facts.status = OrderStatus(event.status);
        for (const Hl7HostWorker* worker : workers) {
            const Hl7EventPassOutcome offered
                = Hl7StatusReporter(worker->host(), worker->converter()).report(event, order, facts, connection);
            // Later does not end the search, since a host further on may still handle the event; a
            // Never after it does not overwrite it.
            if (offered == Hl7EventPassOutcome::Later)
                outcome = Hl7EventPassOutcome::Later;
            if (offered == Hl7EventPassOutcome::Handled) {
                outcome = Hl7EventPassOutcome::Handled;
                break;
            }
        }
    }
    if (outcome == Hl7EventPassOutcome::Later && !tooOld(event))
        return {};
    if (outcome == Hl7EventPassOutcome::Handled && event.deferred) {
        // Hl7EventWriters moves the order along with an event that is not deferred; a deferred one
        // moves it only here, once its message is handled.
        const DbStatus moved = Hl7DAO::updateOrderStatus(connection, order, event.status);
        if (!moved)
            return moved;
    }
    return Hl7DAO::deleteEvent(connection, event);
}

DbStatus handleHl7EventBatch(const std::vector<const Hl7HostWorker*>& workers, SqlConnection& connection)
{
    const DbResult<QVector<Hl7EventRecord>> events = Hl7DAO::selectEvents(connection, Hl7EventPass::batchSize);
    if (!events)
        return events.passOn<void>();
    for (const Hl7EventRecord& event : *events) {
        const DbStatus handled = handleHl7Event(event, workers, connection);
        if (!handled)
            return handled;
    }
    return {};
}

}  // namespace

void Hl7EventPass::run(const std::vector<const Hl7HostWorker*>& workers)
{
    SqlConnection connection;
    // The batch goes as a whole: the messages it queued and the events it removed, or none.
    const DbStatus passed = TransactionRetry::run(
        connection, [&workers](SqlConnection& held) { return handleHl7EventBatch(workers, held); });
    if (passed.isFailure())
        logWarn(LogModuleTag::Hl7) << "DB error. HL7 events not handled: " << passed.error().text();
}
