#pragma once

#include "dicom/records/AttributeMap.h"
#include "dicom/records/ScheduledProceduresWorklist.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

class SqlConnection;

// The modality worklist (DICOM_REQUESTED_PROC with its DICOM_SCHEDULED_PROC_STEP rows). Every call
// returns true when its statements ran, rows or not, and false on a connection or statement
// failure, leaving its outputs as they were. The calls taking a connection join the caller's
// transaction (a null one means a pooled connection for the call); the others take their own.
class MWLDAO {
public:
    // Stores the procedure and its steps in one transaction (the caller's when one is open) and
    // writes their new row ids back.
    static bool insert(ScheduledProceduresWorklist& procedure, QSharedPointer<SqlConnection> connection);

    static bool updateStepStatus(int stepId, const QString& status, QSharedPointer<SqlConnection> connection);
    // Sets the step back to "SCHEDULED" in one transaction; a running step ("IN_PROGRESS") first
    // loses its performed procedure step rows.
    static bool resetStep(const QString& studyUid, int stepId);
    // Every step of every procedure with the accession number.
    static bool updateStepStatusByAccessionNumber(const QString& accessionNumber, const QString& status);
    static bool updateStepStartDateTime(qint64 stepId, const QString& dateTime,
                                        QSharedPointer<SqlConnection> connection);

    // A procedure's steps go with it.
    static bool removeProcedureByStudyUid(const QString& studyUid);
    static bool removeStep(int stepId);
    // Removes the procedures none of whose steps is scheduled or running, except those a UPS
    // workitem stands on.
    static bool removeCompleted();

    static bool findProcedureIdByStudyUid(const QString& studyUid, bool& found);
    static bool findStep(const QString& studyUid, int stepId, bool& found);
    static bool countStepsByStudyUid(const QString& studyUid, int& count);

    // The steps of the procedure with the study UID, appended.
    static bool selectSteps(const QString& studyUid, QVector<ScheduledProcedureStep>& steps,
                            QSharedPointer<SqlConnection> connection);
    // The step is left as it was when there is no such row.
    static bool selectStep(int stepId, ScheduledProcedureStep& step, QSharedPointer<SqlConnection> connection);
    // The status of the step when it belongs to the study; false without a study UID.
    static bool selectStepStatus(const QString& studyUid, int stepId, QString& status,
                                 QSharedPointer<SqlConnection> connection);
    static bool selectStepStatusByProcedureId(int procedureId, int stepId, QString& status,
                                              QSharedPointer<SqlConnection> connection);

    // One record per procedure that has a step matching the filter, with the distinct statuses of
    // all its steps and no step records. The total, when given, counts the matches without paging.
    static bool searchProcedures(const AttributeMap& filter, QVector<ScheduledProceduresWorklist>& procedures,
                                 int* total, int limit, int offset, const QString& sortKey, bool ascending,
                                 QSharedPointer<SqlConnection> connection);
    // One record per matching step, each with its procedure's fields and that one step.
    static bool search(const AttributeMap& filter, QVector<ScheduledProceduresWorklist>& procedures, int* total,
                       int limit, int offset, const QString& sortKey, bool ascending,
                       QSharedPointer<SqlConnection> connection);
    // The procedure with its first step; left as it was when there is no such row.
    static bool findById(ScheduledProceduresWorklist& procedure, quint64 procedureId,
                         QSharedPointer<SqlConnection> connection);
};
