#pragma once

#include <QDateTime>
#include <QString>

namespace hl7 {

// Who an incoming order is for, in DICOM form.
struct PatientInfo {
    QString patientId;
    QString patientName;
    // A Sex value; U when PID-8 is absent.
    qint32 patientSex = 3;
    QDateTime birthDate;
    // Kilograms and metres; 0 when unknown.
    double weight = 0;
    double height = 0;
    // 3 definitely pregnant, 4 unknown.
    quint16 pregnancyStatus = 4;
    QString militaryRank;
    QString medicalAlerts;
};

}
