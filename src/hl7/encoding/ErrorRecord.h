#pragma once

#include "hl7/encoding/CodeTables.h"

#include <QByteArray>

namespace hl7 {

// Where and what the first problem of a message or segment is; a location of 0 is not given.
// Parsers fill it only when they fail.
struct ErrorRecord {
    int fieldPosition = 0;
    int componentNumber = 0;
    int subComponentNumber = 0;
    int fieldRepetition = 0;
    int segmentSequence = 0;
    QByteArray segmentId;
    int errorCode = ErrorCode::MessageAccepted;
    Severity severity = Severity::Error;
};

}
