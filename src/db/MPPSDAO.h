#pragma once

#include "db/DbResult.h"
#include "dicom/records/ModalityPerformedProcedureStep.h"

#include <QByteArray>
#include <QString>

class SqlConnection;

// The performed procedure steps that modalities created through the worklist service
// (DICOM_MPPS), on the caller's connection (inside its transaction when one is open).
class MPPSDAO {
public:
    static DbStatus insert(SqlConnection& connection, const ModalityPerformedProcedureStep& record);
    static DbResult<ModalityPerformedProcedureStep> selectBySopInstanceUid(SqlConnection& connection,
                                                                           const QString& sopInstanceUid);
    // The same row, locked until the caller's transaction ends: the updates of one performed step
    // read and write its data set one after the other.
    static DbResult<ModalityPerformedProcedureStep> lockBySopInstanceUid(SqlConnection& connection,
                                                                         const QString& sopInstanceUid);
    // Replaces the kept data set of the row; empty bytes keep none.
    static DbStatus updateDataset(SqlConnection& connection, int id, const QByteArray& dataset);
    // The accession number of the requested procedure; not found without such a procedure.
    static DbResult<QString> selectAccessionNumber(SqlConnection& connection, int requestedProcedureId);
    static DbStatus removeByStepId(SqlConnection& connection, int scheduledProcedureStepId);
};
