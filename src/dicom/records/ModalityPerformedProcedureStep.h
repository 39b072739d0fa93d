#pragma once

#include <QSharedPointer>
#include <QString>

// Which worklist step a modality's performed procedure step belongs to (DICOM_MPPS).
struct ModalityPerformedProcedureStep {
    int id = -1;
    int requestedProcedureId = 0;
    int scheduledProcedureStepId = 0;
    QString sopInstanceUid;
    QString studyUid;
};

inline QSharedPointer<ModalityPerformedProcedureStep> makeSharedMpps()
{
    return QSharedPointer<ModalityPerformedProcedureStep>::create();
}
