#pragma once

#include "db/DbResult.h"
#include "dicom/records/ModalityPerformedProcedureStep.h"

#include <QString>

class SqlConnection;

// The performed procedure steps that modalities created through the worklist service
// (DICOM_MPPS), on the caller's connection (inside its transaction when one is open).
class MPPSDAO {
public:
    static DbStatus insert(SqlConnection& connection, const ModalityPerformedProcedureStep& record);
    static DbResult<ModalityPerformedProcedureStep> selectBySopInstanceUid(SqlConnection& connection,
                                                                           const QString& sopInstanceUid);
    // The accession number of the requested procedure; not found without such a procedure.
    static DbResult<QString> selectAccessionNumber(SqlConnection& connection, int requestedProcedureId);
    static DbStatus removeByStepId(SqlConnection& connection, int scheduledProcedureStepId);
};
