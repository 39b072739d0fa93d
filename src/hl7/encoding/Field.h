#pragma once

#include "hl7/encoding/Repetition.h"

#include <vector>

namespace hl7 {

// One field of a segment; a field without repetitions is written as nothing.
struct Field {
    QList<Repetition> repetitions;

    // Empty: no repetition, or a first repetition without value and components (later ones are
    // not looked at).
    bool isEmpty() const;
    // The value of the first repetition, empty when there is none.
    QByteArray firstValue() const;

    bool operator==(const Field& other) const { return repetitions == other.repetitions; }
};

// The body of one segment: index 0 is SEG-1, or the MSH-2 placeholder of a header.
using FieldList = std::vector<Field>;

}
