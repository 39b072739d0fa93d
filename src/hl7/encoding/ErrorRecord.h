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

// An error at a field of the segment that a message carries once (sequence 1).
inline ErrorRecord errorAt(const QByteArray& segmentId, int fieldPosition, int code)
{
    ErrorRecord error;
    error.segmentId = segmentId;
    error.segmentSequence = 1;
    error.fieldPosition = fieldPosition;
    error.errorCode = code;
    return error;
}

}
