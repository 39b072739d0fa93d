/*
 * Carries out the creation, state changes, updates and cancel requests of stored UPS workitems,
 * and a pass that brings earlier texts to UTF-8. The changes of an existing workitem give decide()
 * a lambda that locks the step, tests the rules and then writes, all in one transaction. The
 * lambda's result has two levels: a refusal is an ordinary Decision, while database trouble, or a
 * write that finds nothing, is a failed DbResult. The UTF-8 pass uses the same lock and retry, one
 * workitem at a time, and records its completion only when none failed.
 */
#include "dimse/UPSResourceProcessor.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "db/UWLDAO.h"
#include "dicom/datasets/UpsDataset.h"
#include "dicom/datasets/UpsStoredDataset.h"
#include "dimse/DimseStatus.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>

#include <memory>

namespace {

LogStream resourceLog(LogLevel level)
{
    return LogStream(level, -1, LogModuleTag::Resource);
}

bool isFinal(const QString& state)
{
    return state == UpsState::Completed || state == UpsState::Canceled;
}

// What a change decided inside its transaction: whether it was made, and the DIMSE status.
struct Decision {
    // Independent of the status: cancelling a workitem that is already COMPLETED is done with
    // 0xC311, while a refusal can carry Success when no UPS code fits.
    bool done = false;
    quint16 status = DimseStatus::Success;
};

Decision made()
{
    return {true, DimseStatus::Success};
}

Decision refused(quint16 status)
{
    return {false, status};
}

// A write that found nothing after the step was locked: a failure, so that the transaction is
// rolled back instead of keeping half the change.
DbResult<Decision> unchanged(const DbStatus& written)
{
    if (written.isFailure())
        return written.passOn<Decision>();
    // Finding no row is not an error to the database, so one is made here, with the statement that
    // was attempted for the log.
    return DbError(
        QSqlError(QString(), QStringLiteral("the locked workitem was not changed"), QSqlError::StatementError),
        written.error().attempted());
}

// Runs the change in one transaction (again after a transaction conflict) and reports its
// decision; a database failure is logged and answers (false, 0).
template <typename Change>
bool decide(const QString& uid, quint16& status, Change&& change)
{
    SqlConnection connection;
    // The change can run more than once, so it must work from what it reads under the lock in that
    // run and leave its captures unaltered. The caller's status is set only from the final result.
    const DbResult<Decision> decision = TransactionRetry::run(connection, change);
    if (!decision) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't change UWL with UID: " << uid << ": "
                                     << decision.error().text();
        status = DimseStatus::Success;
        return false;
    }
    status = decision->status;
    return decision->done;
}

// The locked step of the workitem; not found with 0xC307 in the decision's place.
DbResult<UnifiedProcedureStep> lockedStep(SqlConnection& connection, const QString& uid)
{
    const DbResult<UnifiedProcedureStep> step = UWLDAO::lockStep(connection, uid);
    // A missing step is logged here but stays "not found": the changes turn it into
    // UpsDoesNotExist, the UTF-8 pass into nothing to do.
    if (step.isNotFound())
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't find UWL with UID: " << uid;
    return step;
}

// Binds the claimer's Transaction UID to a SCHEDULED workitem; the owner afterwards.
DbResult<QString> claim(SqlConnection& connection, const UnifiedProcedureStep& step, const QString& transactionUid)
{
    // refusal() has already turned away a SCHEDULED step headed for COMPLETED or CANCELED, so
    // those targets bind no owner here. For a step past SCHEDULED the stored owner is returned for
    // the caller to compare.
    if (step.status != UpsState::Scheduled)
        return step.transactionUid;
    const DbStatus bound = UWLDAO::setTransactionUid(connection, step.instanceUid, transactionUid);
    if (bound.isFailure())
        return bound.passOn<QString>();
    // An owner bound before its claim was kept together with its state stays the owner.
    return bound ? transactionUid : step.transactionUid;
}

DbStatus changeStepStatus(SqlConnection& connection, const QString& uid, const QString& target)
{
    const DbStatus updated = UWLDAO::updateStepStatus(connection, uid, target);
    // A change that was made and a database failure go back as they are; only "nothing found" is
    // turned into a failure.
    return updated || updated.isFailure() ? updated : unchanged(updated).passOn<void>();
}

// Keeps what a cancel request says of its reason: a code as the step's discontinuation reason,
// the text in the progress item of its kept attributes. What the request leaves out stays as it was.
DbStatus keepCancelReason(SqlConnection& connection, UnifiedProcedureStep step, const UpsCancelReason& reason)
{
    // The step came by value, so the edits below touch this copy and not the caller's locked step.
    const bool withText = !reason.text.isEmpty();
    if (!withText && !reason.hasCode())
        return DbStatus();
    if (reason.hasCode()) {
        // The four parts of the code are replaced together, even by empty ones, so that an old
        // scheme version or meaning never stands beside a new code value.
        step.drcsCodeValue = reason.codeValue;
        step.drcsCodingSchemeVersion = reason.codingSchemeVersion;
        step.drcsCodingSchemeDesignator = reason.codingSchemeDesignator;
        step.drcsCodeMeaning = reason.codeMeaning;
    }
    if (withText)
        step.dataset = UpsStoredDataset::withCancelReason(step.dataset, reason.text);
    return UWLDAO::updateCancelReason(connection, step);
}

// The workitem with its requested procedure, as a search reads it.
DbResult<UnifiedProceduresWorklist> storedWorkitem(SqlConnection& connection, const QString& uid)
{
    AttributeMap filter;
    filter.insert(AttributeKey::UpsInstanceUid, uid);
    const DbResult<UWLDAO::Found> found = UWLDAO::search(connection, filter, false, ProcedureSearch::Page());
    if (!found)
        return found.passOn<UnifiedProceduresWorklist>();
    // A search without a hit succeeds with an empty list, and first() may not be called on one.
    if (found->records.isEmpty())
        return DbResult<UnifiedProceduresWorklist>::notFound();
    return found->records.first();
}

// The rows searches match read again from the workitem's kept attributes in UTF-8, as a creation
// in UTF-8 reads them, with those attributes kept so; its state, owner and moments stay.
void readAgainFrom(UnifiedProceduresWorklist& workitem, DcmDataset& kept)
{
    UnifiedProcedureStep& step = workitem.step();
    // The workitem's own instance and Transaction UIDs go into the reading, so the merge below
    // brings in no other identity or owner.
    const UnifiedProceduresWorklist read = UpsDataset(kept).modifications(step.instanceUid, step.transactionUid);
    workitem.mergeUpdate(read);
    // Set after the merge, so that the kept attributes are the ones just read whatever the merge
    // did with them.
    step.dataset = read.step().dataset;
}

// Whether reading the workitem again changed what is kept of it or what searches match: its kept
// attributes (another character set) or a name row (escape sequences an earlier build left in
// it). A name that really holds an ESC character reads back as it was.
bool readAgainChanged(const UnifiedProceduresWorklist& before, const UnifiedProceduresWorklist& after)
{
    return after.step().dataset != before.step().dataset || after.patientName != before.patientName
        || after.step().performerName != before.step().performerName;
}

// Whether the workitem was rewritten; one that is gone, unchanged or whose kept attributes can't be
// read is left as it is.
DbResult<bool> readAgainInUtf8(SqlConnection& connection, const QString& uid)
{
    // Locked before the whole workitem is read, so that a concurrent change can't fall between
    // this reading and the write and be overwritten.
    const DbResult<UnifiedProcedureStep> step = lockedStep(connection, uid);
    if (!step)
        return step.isFailure() ? step.passOn<bool>() : false;
    DbResult<UnifiedProceduresWorklist> found = storedWorkitem(connection, uid);
    if (!found)
        return found.isFailure() ? found.passOn<bool>() : false;
    const std::unique_ptr<DcmDataset> kept = UpsStoredDataset::decode(found->step().dataset);
    if (!kept)
        return false;
    // A copy, because readAgainFrom() alters the workitem in place and the comparison needs both
    // versions.
    const UnifiedProceduresWorklist before = *found;
    readAgainFrom(*found, *kept);
    if (!readAgainChanged(before, *found))
        return false;
    const DbStatus updated = UWLDAO::update(connection, uid, *found);
    return updated ? DbResult<bool>(true) : unchanged(updated).passOn<bool>();
}

// What the pass did so far.
struct ConversionCounts {
    // Counts failed workitems too. With 10 read, 6 changed and 1 failed, the other 3 needed no
    // rewriting, were gone or could not be decoded.
    int read = 0;
    int changed = 0;
    int failed = 0;
};

void rewriteInUtf8(SqlConnection& connection, const QString& uid, ConversionCounts& counts)
{
    const DbResult<bool> changed
        = TransactionRetry::run(connection, [&](SqlConnection& held) { return readAgainInUtf8(held, uid); });
    // Counted after the retries are over, so a workitem that met a conflict and ran twice still
    // counts once.
    ++counts.read;
    if (changed.isFailure()) {
        ++counts.failed;
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't rewrite UWL with UID: " << uid
                                     << " in UTF-8: " << changed.error().text();
        return;
    }
    // There is a value to read here: a workitem gone meanwhile comes back as false, not as "not
    // found".
    counts.changed += *changed ? 1 : 0;
}

// Each workitem in a transaction of its own; a line every `progressInterval` while it lasts, and
// one at the end with what it changed.
ConversionCounts rewriteAllInUtf8(SqlConnection& connection, const QStringList& uids,
                                  std::chrono::milliseconds progressInterval)
{
    ConversionCounts counts;
    // Nothing to do logs no line, and its zero failures let the caller record the pass as
    // complete.
    if (uids.isEmpty())
        return counts;
    resourceLog(LogLevel::Info) << "UPSResourceProcessor: " << uids.size()
                                << " workitems of earlier character sets to rewrite in UTF-8 before the services start";
    QElapsedTimer sinceLine;
    sinceLine.start();
    for (const QString& uid : uids) {
        rewriteInUtf8(connection, uid, counts);
        // The last workitem gets no progress line because the closing line follows at once. With 3
        // workitems of 3 seconds each and an interval of 5, the first passes silently, the second
        // logs "2 of 3 read" at 6 seconds and restarts the clock, and the third leaves the loop to
        // the closing line.
        if (sinceLine.elapsed() < progressInterval.count() || counts.read == uids.size())
            continue;
        resourceLog(LogLevel::Info) << "UPSResourceProcessor: Rewriting workitems of earlier character sets in UTF-8: "
                                    << counts.read << " of " << uids.size() << " read, " << counts.changed
                                    << " changed";
        sinceLine.restart();
    }
    // Held in a variable so that the number of failures can be added to the same line.
    LogStream last = resourceLog(LogLevel::Info);
    last << "UPSResourceProcessor: " << counts.changed << " of " << uids.size()
         << " workitems of earlier character sets changed, kept and indexed in UTF-8 now";
    if (counts.failed > 0)
        last << "; " << counts.failed << " failed and are left for the next start";
    return counts;
}

}  // namespace

// Asks for the record first, so that a finished conversion costs later starts one query. Any
// database failure on the way is logged and ends the pass without the record, and the next start
// tries again.
void UPSResourceProcessor::convertEarlierCharacterSets(std::chrono::milliseconds progressInterval)
{
    SqlConnection connection;
    const DbResult<bool> converted = UWLDAO::earlierCharacterSetsConverted(connection);
    if (converted.isFailure()) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't read whether workitems of earlier character "
                                        "sets are left: "
                                     << converted.error().text();
        return;
    }
    if (*converted)
        return;
    const DbResult<QStringList> earlier = UWLDAO::selectEarlierCharacterSets(connection);
    if (earlier.isFailure()) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't find the workitems of earlier character sets: "
                                     << earlier.error().text();
        return;
    }
    // One failed workitem is enough to withhold the record. The next start then selects again, and
    // workitems whose reading changes nothing are not written.
    if (rewriteAllInUtf8(connection, *earlier, progressInterval).failed > 0)
        return;
    const DbStatus recorded = UWLDAO::recordEarlierCharacterSetsConverted(connection);
    if (recorded.isFailure())
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't record that no workitem of an earlier character "
                                        "set is left: "
                                     << recorded.error().text();
}

bool UPSResourceProcessor::insert(UnifiedProceduresWorklist& workitem)
{
    // Taken once, so that date and time belong to the same moment even around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.toString(QStringLiteral("yyyyMMdd"));
    const QString time = now.toString(QStringLiteral("HHmmss"));
    UnifiedProcedureStep& step = workitem.step();
    // Date and time are completed separately: a workitem with a start date but no start time,
    // stored at 14:30:05, keeps its date and gets the time 143005.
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

// Tests run from the most specific answer to the most general, so their order decides the status.
// A second completion gets UpsAlreadyCompleted; completing a CANCELED workitem matches neither
// ending test and falls through to UpsMayNoLongerBeUpdated. Ownership is not looked at here;
// changeState() does that afterwards.
quint16 UPSResourceProcessor::refusal(const QString& uid, const QString& current, const QString& target)
{
    if (target == UpsState::InProgress && current == UpsState::InProgress) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: UPS with UID: " << uid
                                     << " is already in IN_PROGRESS state";
        return DimseStatus::UpsAlreadyInProgress;
    }
    const bool ending = target == UpsState::Completed || target == UpsState::Canceled;
    // Has to come before the test for a final state, which would otherwise answer a repeated
    // completion or cancellation with the general status.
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
    // Reached by moves from a final state to a different one, such as COMPLETED to IN_PROGRESS.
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
    status = DimseStatus::Success;
    // A target that no state leads to, such as an unknown name, is turned away before the database
    // is touched. The status stays Success, which together with false means no UPS-specific code.
    if (upsAllowedPreviousStates(target).isEmpty()) {
        resourceLog(LogLevel::Error) << "UPSResourceProcessor: Change state to " << target << " is forbidden operation";
        return false;
    }
    return decide(uid, status, [&](SqlConnection& held) -> DbResult<Decision> {
        const DbResult<UnifiedProcedureStep> step = lockedStep(held, uid);
        if (!step)
            return step.isFailure() ? step.passOn<Decision>() : refused(DimseStatus::UpsDoesNotExist);
        // Comes before the claim because the claim writes. Once a claim has bound the UID, the
        // owner equals the caller's and the target is not COMPLETED, so no refusal below can
        // follow that write.
        const quint16 refusedByState = refusal(uid, step->status, target);
        if (refusedByState != DimseStatus::Success)
            return refused(refusedByState);
        const DbResult<QString> owner = claim(held, *step, transactionUid);
        if (!owner)
            return owner.passOn<Decision>();
        // Also catches a claim that found another owner already bound: claim() then returns that
        // owner instead of the caller's UID.
        if (!owner->isEmpty() && *owner != transactionUid) {
            resourceLog(LogLevel::Error) << "UPSResourceProcessor: Transaction UID " << transactionUid
                                         << " does not own UWL with UID: " << uid;
            return refused(DimseStatus::UpsWrongTransactionUid);
        }
        // The performed start date serves as the sign that a performed procedure was reported.
        if (target == UpsState::Completed && step->performedStartDate.isEmpty()) {
            resourceLog(LogLevel::Error) << "UPSResourceProcessor: UPS with UID: " << uid
                                         << " has no performed procedure to complete";
            return refused(DimseStatus::UpsFinalStateRequirementsNotMet);
        }
        const DbStatus changed = changeStepStatus(held, uid, target);
        return changed ? DbResult<Decision>(made()) : changed.passOn<Decision>();
    });
}

// Ownership and state are judged on the locked step; only then is the whole workitem read and
// merged. That reading is repeated in every run, so a retry merges into fresh data and never into
// the outcome of an abandoned run.
bool UPSResourceProcessor::update(const UnifiedProceduresWorklist& incoming, quint16& status)
{
    const QString uid = incoming.step().instanceUid;
    return decide(uid, status, [&](SqlConnection& held) -> DbResult<Decision> {
        const DbResult<UnifiedProcedureStep> step = lockedStep(held, uid);
        if (!step)
            return step.isFailure() ? step.passOn<Decision>() : refused(DimseStatus::UpsDoesNotExist);
        if (isFinal(step->status)) {
            resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't update UWL with UID: " << uid
                                         << ". The UPS in final state";
            return refused(DimseStatus::UpsMayNoLongerBeUpdated);
        }
        const QString& owner = step->transactionUid;
        const QString& given = incoming.step().transactionUid;
        // Four cases: neither side has a UID, and the update goes ahead; only the request has one,
        // and the workitem is not yet in progress; only the workitem has one, or the two differ,
        // and the next test refuses; both are equal, and the update goes ahead.
        if (owner.isEmpty() && !given.isEmpty()) {
            resourceLog(LogLevel::Error) << "UPSResourceProcessor: UPS is not in the IN_PROGRESS state";
            return refused(DimseStatus::UpsNotYetInProgress);
        }
        if (owner != given) {
            resourceLog(LogLevel::Error) << "UPSResourceProcessor: Can't confirm ownership";
            return refused(DimseStatus::UpsWrongTransactionUid);
        }
        DbResult<UnifiedProceduresWorklist> found = storedWorkitem(held, uid);
        if (!found)
            return found.isFailure() ? found.passOn<Decision>() : refused(DimseStatus::UpsDoesNotExist);
        UnifiedProceduresWorklist& stored = *found;
        // What an earlier build kept in another character set is merged into in UTF-8.
        if (const std::unique_ptr<DcmDataset> kept = UpsStoredDataset::decodeOtherSet(stored.step().dataset))
            readAgainFrom(stored, *kept);
        // Merged after the reading in UTF-8 above, so that the request's values win over those
        // read again from the kept attributes.
        stored.mergeUpdate(incoming);
        UnifiedProcedureStep& merged = stored.step();
        // The kept attributes are a data set of their own and are combined separately from the
        // rows, so that both carry the update.
        merged.dataset = UpsStoredDataset::merge(merged.dataset, incoming.step().dataset);
        const DbStatus updated = UWLDAO::update(held, uid, stored);
        return updated ? DbResult<Decision>(made()) : unchanged(updated);
    });
}

bool UPSResourceProcessor::requestCancel(const QString& uid, const UpsCancelReason& reason, quint16& status)
{
    resourceLog(LogLevel::Trace) << "UPSResourceProcessor: Trying to cancel state for UWL with UID: " << uid;
    return decide(uid, status, [&](SqlConnection& held) -> DbResult<Decision> {
        const DbResult<UnifiedProcedureStep> step = lockedStep(held, uid);
        if (!step)
            return step.isFailure() ? step.passOn<Decision>() : refused(DimseStatus::UpsDoesNotExist);
        const QString& current = step->status;
        if (current == UpsState::Completed) {
            resourceLog(LogLevel::Trace) << "UPSResourceProcessor: UPS already in COMPLETED state with UID: " << uid;
            // Built by hand because made() always carries Success and refused() always says false,
            // while this answer needs true with a status. Nothing is written, and the reason given
            // is not kept.
            return Decision{true, DimseStatus::UpsCancelAlreadyCompleted};
        }
        if (current == UpsState::Canceled) {
            resourceLog(LogLevel::Trace) << "UPSResourceProcessor: UPS already in CANCELED state with UID: " << uid;
            return Decision{true, DimseStatus::UpsAlreadyCanceled};
        }
        // Only a stored state outside the four known ones gets here; it is answered with false and
        // no UPS code.
        if (current != UpsState::Scheduled && current != UpsState::InProgress) {
            resourceLog(LogLevel::Info) << "UPSResourceProcessor: There is no allowed transition statuses "
                                        << "for UWL with UID: " << uid << ". Current UWL Status: " << current;
            return refused(DimseStatus::Success);
        }
        // A SCHEDULED workitem passes IN_PROGRESS on its way, in the same transaction.
        if (current == UpsState::Scheduled) {
            const DbStatus started = changeStepStatus(held, uid, UpsState::InProgress);
            if (!started)
                return started.passOn<Decision>();
        }
        // The reason is written only after the step is CANCELED, and a failure of either write
        // becomes the result of the whole change, so that the state and its reason stand or fall
        // together.
        DbStatus canceled = changeStepStatus(held, uid, UpsState::Canceled);
        if (canceled)
            canceled = keepCancelReason(held, *step, reason);
        return canceled ? DbResult<Decision>(made()) : canceled.passOn<Decision>();
    });
}
