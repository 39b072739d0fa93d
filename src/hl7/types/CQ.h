#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/types/CE.h"

namespace hl7::types {

// Composite quantity.
struct CQ {
    // 0 when absent.
    qint64 quantity = 0;
    CE units;

    // A quantity that is no number reads as 0.
    bool parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
    Repetition serialise(QTextCodec* codec) const;
};

}
