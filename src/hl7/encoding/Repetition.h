#pragma once

#include "hl7/encoding/Component.h"

namespace hl7 {

// One repetition of a field: its decoded bytes, or its components when it was split.
// Writers ignore the value of a repetition that has components.
struct Repetition {
    QByteArray value;
    QList<Component> components;

    bool operator==(const Repetition& other) const { return value == other.value && components == other.components; }
};

}
