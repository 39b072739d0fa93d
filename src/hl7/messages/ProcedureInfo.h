#pragma once

#include <QString>

namespace hl7 {

// The requested procedure of an incoming order, in DICOM form.
struct ProcedureInfo {
    QString requestedProcedureId;
    QString description;
    QString codeValue;
    QString codingSchemeDesignator;
    QString codingSchemeVersion;
    QString codeMeaning;
    QString accessionNumber;
    QString requestingPhysician;
    QString referringPhysician;
    QString admissionId;
    QString studyInstanceUid;
};

}
