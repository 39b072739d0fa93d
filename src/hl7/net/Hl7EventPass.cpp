#include "hl7/net/Hl7EventPass.h"

#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "dicom/ScheduledProceduresWorklist.h"
#include "hl7/net/Hl7HostWorker.h"
#include "hl7/net/Hl7StatusReporter.h"

#include <QDateTime>

using namespace hl7;

namespace {

using Hl7EventPassConnection = QSharedPointer<SqlConnection>;
using Hl7EventPassOutcome = Hl7StatusReporter::Outcome;

bool tooOld(const Hl7EventRecord& event)
{
    const QDateTime time = QDateTime::fromString(event.eventTime, Qt::ISODate);
    return time.isValid() && time.daysTo(QDateTime::currentDateTimeUtc()) > Hl7EventPass::maxAgeDays;
}

// False when the pass must be abandoned.
bool handle(Hl7EventRecord& event, const std::vector<const Hl7HostWorker*>& workers, const Hl7EventPassConnection& connection)
{
    Hl7OrderRecord order;
    if (!Hl7DAO::findOrderById(order, event.orderId, connection)) {
        logWarn(LogModuleTag::Hl7) << "Cannot find order for HL7 event";
        return false;
    }
    Hl7EventPassOutcome outcome = Hl7EventPassOutcome::Never;
    const bool reachedAlready = event.deferred && qint16(event.status) == order.status;
    if (order.id != 0 && !reachedAlready) {
        ScheduledProceduresWorklist procedure;
        if (!MWLDAO::findById(procedure, quint64(order.mwlId), connection)) {
            logWarn(LogModuleTag::Hl7) << "Cannot find MWL for HL7 event";
            return false;
        }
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
            if (offered == Hl7EventPassOutcome::Later)
                outcome = Hl7EventPassOutcome::Later;
            if (offered == Hl7EventPassOutcome::Handled) {
                outcome = Hl7EventPassOutcome::Handled;
                break;
            }
        }
    }
    if (outcome == Hl7EventPassOutcome::Later && !tooOld(event))
        return true;
    if (outcome == Hl7EventPassOutcome::Handled && event.deferred && !Hl7DAO::updateOrderStatus(order, event.status, connection)) {
        logWarn(LogModuleTag::Hl7) << "Cannot update order " << order.id << " status";
        return false;
    }
    if (!Hl7DAO::deleteEvent(event, connection)) {
        logWarn(LogModuleTag::Hl7) << "DB error. HL7 events not removed";
        return false;
    }
    return true;
}

}

void Hl7EventPass::run(const std::vector<const Hl7HostWorker*>& workers)
{
    const auto connection = Hl7EventPassConnection::create();
    QVector<Hl7EventRecord> events;
    if (!connection->transaction() || !Hl7DAO::selectEvents(events, batchSize, connection)) {
        logWarn(LogModuleTag::Hl7) << "Cannot find unhandled HL7 event";
        return;
    }
    for (Hl7EventRecord& event : events) {
        if (!handle(event, workers, connection))
            return;
    }
    if (!connection->commit())
        logWarn(LogModuleTag::Hl7) << "DB error. HL7 messages from events not saved";
}
