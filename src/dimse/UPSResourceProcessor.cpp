#include "dimse/UPSResourceProcessor.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/UWLDAO.h"
#include "dimse/DimseStatus.h"

#include <QDateTime>

namespace {

LogStream resourceLog(LogLevel level)
{
    return LogStream(level, -1, LogModuleTag::Resource);
}

bool isFinal(const QString& state)
{
    return state == UpsState::Completed || state == UpsState::Canceled;
}

// Whether the performer reported the performed procedure, which a completed workitem must hold;
// 0xC304 in `status` when it did not.
bool hasPerformedProcedure(SqlConnection& connection, const QString& uid, quint16& status)
{
    const DbResult<UnifiedProcedureStep> step = UWLDAO::selectStep(connection, uid);
    if (step.isFailure())
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: " << step.error().text();
    if (!step)
        return false;
    if (!step->performedStartDate.isEmpty())
        return true;
    resourceLog(LogLevel::Error) << "UPSResourceProcessor: UPS with UID: " << uid
                                 << " has no performed procedure to complete";
    status = DimseStatus::UpsFinalStateRequirementsNotMet;
    return false;
}

}  // namespace

bool UPSResourceProcessor::insert(UnifiedProceduresWorklist& workitem)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.toString(QStringLiteral("yyyyMMdd"));
    const QString time = now.toString(QStringLiteral("HHmmss"));
    UnifiedProcedureStep& step = workitem.step();
    if (step.startDate.isEmpty())
        step.startDate = date;
    if (step.startTime.isEmpty())
        step.startTime = time;
    step.updateDate = date;
    step.updateTime = time;
    SqlConnection connection;
    const DbStatus inserted = UWLDAO::insert(connection, workitem);
    if (!inserted)
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: cannot store the workitem: " << inserted.error().text();
    return inserted.succeeded();
}

quint16 UPSResourceProcessor::refusal(const QString& uid, const QString& current, const QString& target)
{
    if (target == UpsState::InProgress && current == UpsState::InProgress) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: UPS with UID: " << uid
                                     << " is already in IN_PROGRESS state";
        return DimseStatus::UpsAlreadyInProgress;
    }
    const bool ending = target == UpsState::Completed || target == UpsState::Canceled;
    if (ending && current == target) {
        resourceLog(LogLevel::Warn) << "UPSResourceProcessor: UPS with UID: " << uid << " is already "
                                    << (target == UpsState::Completed ? "completed" : "canceled");
        return target == UpsState::Completed ? DimseStatus::UpsAlreadyCompleted : DimseStatus::UpsAlreadyCanceled;
    }
    if (ending && current == UpsState::Scheduled) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: UPS with UID: " << uid
                                     << " is not in IN_PROGRESS state. "
                                     << "Transition from SCHEDULED to " << target << " is forbidden";
        return DimseStatus::UpsNotYetInProgress;
    }
    if (isFinal(current)) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: UPS with UID: " << uid << " is already in final state";
        return DimseStatus::UpsMayNoLongerBeUpdated;
    }
    return DimseStatus::Success;
}

bool UPSResourceProcessor::changeState(const QString& uid, const QString& transactionUid, const QString& targetState,
                                       quint16& status)
{
    const QString target = UpsState::fromPeer(targetState);
    resourceLog(LogLevel::Trace) << "UPSResourceProcessor: Trying to change state for UWL with UID: " << uid << "to "
                                 << target << " using Transaction UID: " << transactionUid;
    // Checked before anything is written, so that no owner is bound for a change that cannot be made.
    if (upsAllowedPreviousStates(target).isEmpty()) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Change state to " << target << " is forbidden operation";
        return false;
    }
    status = DimseStatus::Success;
    SqlConnection connection;
    const DbResult<QString> current = UWLDAO::selectStepStatus(connection, uid);
    if (!current || current->isEmpty()) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't select status for UPS with UID: " << uid
                                     << (current.isFailure() ? QStringLiteral(": ") + current.error().text()
                                                             : QString());
        status = DimseStatus::UpsDoesNotExist;
        return false;
    }
    status = refusal(uid, *current, target);
    if (status != DimseStatus::Success)
        return false;
    if (*current == UpsState::Scheduled) {
        const DbStatus bound = UWLDAO::setTransactionUid(connection, uid, transactionUid);
        if (!bound) {
            resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't setup Transaction UID to UWL with UID: " << uid
                                         << ": " << bound.error().text();
            return false;
        }
    }
    const DbResult<bool> owned = UWLDAO::checkOwnership(connection, uid, transactionUid);
    if (!owned) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't check ownership for UWL with UID: " << uid << ": "
                                     << owned.error().text();
        return false;
    }
    if (!*owned) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Transaction UID " << transactionUid
                                     << " does not own UWL with UID: " << uid;
        status = DimseStatus::UpsWrongTransactionUid;
        return false;
    }
    if (target == UpsState::Completed && !hasPerformedProcedure(connection, uid, status))
        return false;
    const DbStatus updated = UWLDAO::updateStepStatus(connection, uid, target);
    if (updated)
        return true;
    resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't update status for UWL with UID: " << uid << ": "
                                 << updated.error().text();
    return false;
}

bool UPSResourceProcessor::findWorkitem(const QString& uid, UnifiedProceduresWorklist& workitem)
{
    AttributeMap filter;
    filter.insert(AttributeKey::UpsInstanceUid, uid);
    SqlConnection connection;
    const DbResult<UWLDAO::Found> found = UWLDAO::search(connection, filter, false, ProcedureSearch::Page());
    if (found.isFailure())
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: " << found.error().text();
    if (!found || found->records.isEmpty())
        return false;
    workitem = found->records.first();
    return true;
}

bool UPSResourceProcessor::update(const UnifiedProceduresWorklist& incoming, quint16& status)
{
    status = DimseStatus::Success;
    const QString uid = incoming.step().instanceUid;
    UnifiedProceduresWorklist stored;
    if (!findWorkitem(uid, stored)) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't find UWL with UID: " << uid;
        status = DimseStatus::UpsDoesNotExist;
        return false;
    }
    if (isFinal(stored.step().status)) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't update UWL with Study UID: " << stored.studyUid
                                     << ". The UPS in final state";
        status = DimseStatus::UpsMayNoLongerBeUpdated;
        return false;
    }
    const QString& owner = stored.step().transactionUid;
    const QString& given = incoming.step().transactionUid;
    if (owner.isEmpty() && !given.isEmpty()) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: UPS is not in the IN_PROGRESS state";
        status = DimseStatus::UpsNotYetInProgress;
        return false;
    }
    if (owner != given) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't confirm ownership";
        status = DimseStatus::UpsWrongTransactionUid;
        return false;
    }
    stored.mergeUpdate(incoming);
    SqlConnection connection;
    const DbStatus updated = UWLDAO::update(connection, uid, stored);
    if (updated)
        return true;
    resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't update UWL with UID: " << uid << ": "
                                 << updated.error().text();
    return false;
}

bool UPSResourceProcessor::requestCancel(const QString& uid, quint16& status)
{
    status = DimseStatus::Success;
    resourceLog(LogLevel::Trace) << "UPSResourceProcessor: Trying to cancel state for UWL with UID: " << uid;
    UnifiedProceduresWorklist stored;
    if (!findWorkitem(uid, stored)) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't find UWL with Study UID: " << uid;
        status = DimseStatus::UpsDoesNotExist;
        return false;
    }
    const QString current = stored.step().status;
    if (current == UpsState::Completed) {
        resourceLog(LogLevel::Trace) << "UPSResourceProcessor: UPS already in COMPLETED state with UID: " << uid;
        status = DimseStatus::UpsCancelAlreadyCompleted;
        return true;
    }
    if (current == UpsState::Canceled) {
        resourceLog(LogLevel::Trace) << "UPSResourceProcessor: UPS already in CANCELED state with UID: " << uid;
        status = DimseStatus::UpsAlreadyCanceled;
        return true;
    }
    if (current == UpsState::Scheduled)
        return changeStepStatus(uid, UpsState::InProgress) && changeStepStatus(uid, UpsState::Canceled);
    if (current == UpsState::InProgress)
        return changeStepStatus(uid, UpsState::Canceled);
    resourceLog(LogLevel::Info) << "UPSResourceProcessor: There is no allowed transition statuses "
                                << "for UWL with Study UID: " << uid << ". Current UWL Status: " << current;
    return false;
}

bool UPSResourceProcessor::changeStepStatus(const QString& uid, const QString& target)
{
    SqlConnection connection;
    const DbStatus updated = UWLDAO::updateStepStatus(connection, uid, target);
    if (updated)
        return true;
    resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't change status UWL to " << target
                                 << " with Study UID: " << uid << ": " << updated.error().text();
    return false;
}
