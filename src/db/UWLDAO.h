#pragma once

#include "db/DbResult.h"
#include "db/ProcedureSearch.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/UnifiedProceduresWorklist.h"

#include <QString>
#include <QStringList>
#include <QVector>

class SqlConnection;

// The UPS workitems: a DICOM_REQUESTED_PROC row with exactly one UNIFIED_PROCEDURE_STEP row, known
// to peers by the step's SOP Instance UID, on the caller's connection. States change and owners are
// bound by conditional statements, so of two concurrent callers one wins; the loser's change is
// not found.
class UWLDAO {
public:
    using Found = ProcedureSearch::Found<UnifiedProceduresWorklist>;

    // Stores the workitem "SCHEDULED" and unowned, whatever its record says, procedure and step in
    // one transaction, and writes both row ids back. A record without exactly one step is refused
    // (a failure).
    static DbStatus insert(SqlConnection& connection, UnifiedProceduresWorklist& workitem);

    // Workitems matching the filter (upsWhereClause), each with its one step.
    static DbResult<Found> search(SqlConnection& connection, const AttributeMap& filter, bool fuzzy,
                                  const ProcedureSearch::Page& page);

    static DbResult<UnifiedProcedureStep> selectStep(SqlConnection& connection, const QString& instanceUid);
    // The step as selectStep reads it, locked for the caller's open transaction: a concurrent change
    // of the same workitem waits until that transaction ends and then reads what it left.
    static DbResult<UnifiedProcedureStep> lockStep(SqlConnection& connection, const QString& instanceUid);
    static DbResult<int> findStepId(SqlConnection& connection, const QString& instanceUid);
    static DbResult<QString> selectStepStatus(SqlConnection& connection, const QString& instanceUid);
    // Writes the state only from its allowed previous state (not found otherwise); a target
    // without one is refused (a failure). A final state records its moment as the finish: a
    // cancellation always, a completion where the performer named no end of the procedure.
    static DbStatus updateStepStatus(SqlConnection& connection, const QString& instanceUid, const QString& status);
    // Binds the owner only where none is bound yet: not found when this call did not win the claim.
    static DbStatus setTransactionUid(SqlConnection& connection, const QString& instanceUid,
                                      const QString& transactionUid);
    // Whether the step is unowned or owned by the Transaction UID.
    static DbResult<bool> checkOwnership(SqlConnection& connection, const QString& instanceUid,
                                         const QString& transactionUid);

    // Writes the workitem's patient, procedure and step attributes in one transaction, when the
    // step is still unowned (no Transaction UID given) or owned by the record's Transaction UID.
    // Identity, state and owner never change here. Not found when the step is not found that way.
    static DbStatus update(SqlConnection& connection, const QString& instanceUid,
                           const UnifiedProceduresWorklist& workitem);

    // The instance UIDs of the workitems an earlier build kept in another character set: a kept
    // data set that declares a Specific Character Set and not UTF-8 ("ISO_IR 192") at its top
    // level, or a person name row holding an escape sequence, which that build left in names of
    // ISO 2022 code extensions it read in UTF-8. The database reads every kept data set for it, so
    // it is run until the pass that rewrites them is recorded as done.
    static DbResult<QStringList> selectEarlierCharacterSets(SqlConnection& connection);
    // Whether that pass has run to its end on this database: a SETTINGS row of its own, which no
    // settings group holds (so no backup carries it to another database), and which a database of
    // an earlier build lacks.
    static DbResult<bool> earlierCharacterSetsConverted(SqlConnection& connection);
    static DbStatus recordEarlierCharacterSetsConverted(SqlConnection& connection);
    static const QString earlierCharacterSetsConvertedKey;

    // Overwrites the discontinuation reason code and the kept data set of the step (named by its
    // instance UID) with the record's; nothing else of it.
    static DbStatus updateCancelReason(SqlConnection& connection, const UnifiedProcedureStep& step);
};

// The states from which a workitem may move to `target`; none for "SCHEDULED" and unknown texts.
QStringList upsAllowedPreviousStates(const QString& target);
