#pragma once

#include "dicom/records/ScheduledProceduresWorklist.h"
#include "dicom/records/UnifiedProceduresWorklist.h"

#include <QHash>
#include <QVariant>

#include <QString>

class SqlColumns;

// Worklist rows (DICOM_REQUESTED_PROC as "rp", DICOM_SCHEDULED_PROC_STEP as "sps") in selects:
// the one place that names their result columns and turns a result row into records.
class WorklistRows {
public:
    // The procedure's columns under their result names ("rp_id", "patient_id", ...).
    static const QString& procedureColumns();
    // The step's columns under their result names ("sps_id", "modality", ...).
    static const QString& stepColumns();

    // Fills the procedure's fields from the current row; the steps are left alone.
    static void readProcedure(const SqlColumns& row, ScheduledProceduresWorklist& procedure);
    static void readProcedure(const SqlColumns& row, UnifiedProceduresWorklist& workitem);
    static ScheduledProcedureStep readStep(const SqlColumns& row);

    // The insert of a procedure row (its id from the table's default) and its values by placeholder.
    static const QString& insertProcedureSql();
    static QHash<QString, QVariant> procedureValues(const ScheduledProceduresWorklist& procedure);
    static QHash<QString, QVariant> procedureValues(const UnifiedProceduresWorklist& workitem);
};
