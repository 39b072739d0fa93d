#pragma once

#include <QDateTime>
#include <QString>

namespace hl7 {

// The scheduled procedure step of an incoming order, in DICOM form.
struct StepInfo {
    QString stepId;
    QString stationAeTitle;
    QDateTime startDateTime;
    QString modality;
    QString physicianName;
    QString description;
    QString codeValue;
    QString codingSchemeDesignator;
    QString codingSchemeVersion;
    QString codeMeaning;
};

}
