#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

// Which worklist step a modality's performed procedure step belongs to (DICOM_MPPS).
struct ModalityPerformedProcedureStep {
    int id = -1;
    int requestedProcedureId = 0;
    int scheduledProcedureStepId = 0;
    QString sopInstanceUid;
    QString studyUid;
    // What the modality sent of the performed step (its N-CREATE with each N-SET merged in), as
    // kept data set bytes; empty for a step recorded before they were kept, which keeps none.
    QByteArray dataset;
};

inline QSharedPointer<ModalityPerformedProcedureStep> makeSharedMpps()
{
    return QSharedPointer<ModalityPerformedProcedureStep>::create();
}
