#pragma once

#include "hl7/encoding/Repetition.h"
#include "hl7/types/Parts.h"

#include <QDateTime>

class QTextCodec;

namespace hl7::types {

// Timing quantity: the start and end are read, every other component is kept whole.
struct TQ {
    QDateTime startDateTime;
    QDateTime endDateTime;
    KeptComponents otherComponents;

    // Never fails; an unreadable date stays invalid.
    void parse(const Repetition& repetition, QTextCodec* codec);
    Repetition serialise(QTextCodec* codec) const;
};

}
