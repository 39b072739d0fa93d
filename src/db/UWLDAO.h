#pragma once

#include "dicom/records/AttributeMap.h"
#include "dicom/records/UnifiedProceduresWorklist.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The UPS workitems: a DICOM_REQUESTED_PROC row with exactly one UNIFIED_PROCEDURE_STEP row, known
// to peers by the step's SOP Instance UID. Every call returns true when its statements ran, rows or
// not, and false on a connection or statement failure (or a refusal named below). States change
// and owners are bound by conditional statements, so of two concurrent callers one wins.
class UWLDAO {
public:
    // Stores the workitem "SCHEDULED" and unowned, whatever its record says, procedure and step in
    // one transaction, and writes both row ids back. A record without exactly one step is refused.
    static bool insert(UnifiedProceduresWorklist& workitem);

    // Workitems matching the filter (upsWhereClause), each with its one step, appended. The total,
    // when given, counts the matches without paging.
    static bool search(const AttributeMap& filter, QVector<UnifiedProceduresWorklist>& workitems, int* total,
                       bool fuzzy, int limit, int offset);

    // The step with the UID; left as it was, its Transaction UID always, when there is none.
    static bool selectStep(const QString& instanceUid, UnifiedProcedureStep& step);
    static bool findStepId(const QString& instanceUid, bool& found);
    // Left as it was when there is no such step.
    static bool selectStepStatus(const QString& instanceUid, QString& status);
    // Writes the state only from its allowed previous state; a target without one is refused. A
    // final state records its moment as the finish: a cancellation always, a completion where
    // the performer named no end of the procedure.
    static bool updateStepStatus(const QString& instanceUid, const QString& status, bool& updated);
    // Binds the owner only where none is bound yet: `updated` tells whether this call won the claim.
    static bool setTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& updated);
    // Whether the step is unowned or owned by the Transaction UID.
    static bool checkOwnership(const QString& instanceUid, const QString& transactionUid, bool& owned);

    // Writes the workitem's patient, procedure and step attributes in one transaction, when the
    // step is still unowned (no Transaction UID given) or owned by the record's Transaction UID.
    // Identity, state and owner never change here. False when the step is not found that way.
    static bool update(const QString& instanceUid, const UnifiedProceduresWorklist& workitem);

    // Overwrites the discontinuation reason of a cancelled workitem.
    struct Code {
        QString value;
        QString designator;
        QString version;
        QString meaning;
    };
    static bool updateCodeSequence(const QString& instanceUid, const Code& code);
};

// The states from which a workitem may move to `target`; none for "SCHEDULED" and unknown texts.
QStringList upsAllowedPreviousStates(const QString& target);
