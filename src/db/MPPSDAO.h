#pragma once

#include "dicom/ModalityPerformedProcedureStep.h"

#include <QSharedPointer>
#include <QString>

class SqlConnection;

// The performed procedure steps that modalities created through the worklist service (DICOM_MPPS).
// Each call returns true when its statement ran, rows or not, and leaves its outputs as they were
// on failure. The calls taking a connection join the caller's transaction (a null one means a
// pooled connection for the call).
class MPPSDAO {
public:
    static bool insert(const QSharedPointer<ModalityPerformedProcedureStep>& record,
                       QSharedPointer<SqlConnection> connection);
    // `record` becomes a new record when the UID is stored, and stays as it was otherwise.
    static bool selectBySopInstanceUid(const QString& sopInstanceUid,
                                       QSharedPointer<ModalityPerformedProcedureStep>& record,
                                       QSharedPointer<SqlConnection> connection);
    // The accession number of the requested procedure, empty when there is none.
    static bool selectAccessionNumber(int requestedProcedureId, QString& accessionNumber,
                                      QSharedPointer<SqlConnection> connection);
    static bool removeByStepId(int scheduledProcedureStepId, QSharedPointer<SqlConnection> connection = {});
};
