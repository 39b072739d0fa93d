#pragma once

#include "db/DbResult.h"
#include "db/ProcedureSearch.h"
#include "dicom/records/AttributeMap.h"
#include "dicom/records/ScheduledProceduresWorklist.h"

#include <QString>
#include <QVector>

class SqlConnection;

// The modality worklist (DICOM_REQUESTED_PROC with its DICOM_SCHEDULED_PROC_STEP rows), on the
// caller's connection (inside its transaction when one is open).
class MWLDAO {
public:
    using Found = ProcedureSearch::Found<ScheduledProceduresWorklist>;

    // Stores the procedure and its steps in one transaction (the caller's when one is open) and
    // writes their new row ids back.
    static DbStatus insert(SqlConnection& connection, ScheduledProceduresWorklist& procedure);

    static DbStatus updateStepStatus(SqlConnection& connection, int stepId, const QString& status);
    // Sets the step of the study back to "SCHEDULED" in one transaction; a running step
    // ("IN_PROGRESS") first loses its performed procedure step rows. Not found when the study has
    // no such step.
    static DbStatus resetStep(SqlConnection& connection, const QString& studyUid, int stepId);
    // Every step of every procedure with the accession number.
    static DbStatus updateStepStatusByAccessionNumber(SqlConnection& connection, const QString& accessionNumber,
                                                      const QString& status);
    static DbStatus updateStepStartDateTime(SqlConnection& connection, qint64 stepId, const QString& dateTime);

    // A procedure's steps go with it.
    static DbStatus removeProcedureByStudyUid(SqlConnection& connection, const QString& studyUid);
    static DbStatus removeStep(SqlConnection& connection, int stepId);
    // Locks the procedure's row for the caller's open transaction, so that what the transaction
    // decides from its steps holds until it ends; not found without one.
    static DbStatus lockProcedureByStudyUid(SqlConnection& connection, const QString& studyUid);
    // Removes the procedures none of whose steps is scheduled or running, except those a UPS
    // workitem stands on.
    static DbStatus removeCompleted(SqlConnection& connection);

    static DbResult<int> findProcedureIdByStudyUid(SqlConnection& connection, const QString& studyUid);
    // Done when the procedure with the study UID has the step, not found otherwise.
    static DbStatus findStep(SqlConnection& connection, const QString& studyUid, int stepId);
    static DbResult<int> countStepsByStudyUid(SqlConnection& connection, const QString& studyUid);

    // The steps of the procedure with the study UID.
    static DbResult<QVector<ScheduledProcedureStep>> selectSteps(SqlConnection& connection, const QString& studyUid);
    static DbResult<ScheduledProcedureStep> selectStep(SqlConnection& connection, int stepId);
    // The status of the step when it belongs to the study; not found without a study UID.
    static DbResult<QString> selectStepStatus(SqlConnection& connection, const QString& studyUid, int stepId);
    static DbResult<QString> selectStepStatusByProcedureId(SqlConnection& connection, int procedureId, int stepId);

    // One record per procedure that has a step matching the filter, with the distinct statuses of
    // all its steps and no step records.
    static DbResult<Found> searchProcedures(SqlConnection& connection, const AttributeMap& filter,
                                            const ProcedureSearch::Page& page, const QString& sortKey = QString(),
                                            bool ascending = true);
    // One record per matching step, each with its procedure's fields and that one step.
    static DbResult<Found> search(SqlConnection& connection, const AttributeMap& filter,
                                  const ProcedureSearch::Page& page, const QString& sortKey = QString(),
                                  bool ascending = true);
    // The procedure with its first step.
    static DbResult<ScheduledProceduresWorklist> findById(SqlConnection& connection, quint64 procedureId);
};
