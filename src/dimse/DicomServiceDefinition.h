#pragma once

#include "dimse/Router.h"

#include <QString>

#include <utility>
#include <vector>

// What makes one DICOM service different from the others. The syntax tables are static arrays
// of the service; its server points at them.
struct DicomServiceDefinition {
    QString name;
    const char** abstractSyntaxes;
    int abstractSyntaxCount;
    const char** transferSyntaxes;
    int transferSyntaxCount;
    std::vector<std::pair<int, Dicom::Router::Handler>> handlers;
};
