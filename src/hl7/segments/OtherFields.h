#pragma once

#include "hl7/encoding/Field.h"

#include <functional>
#include <map>

namespace hl7 {

// The non-empty fields of a typed segment at positions it does not model, kept so that writing
// the segment gives them back at their numbers.
class OtherFields {
public:
    // Keeps every non-empty field whose 1-based number the segment does not model.
    void keep(const FieldList& fields, const std::function<bool(int)>& isModelled);
    // Puts each kept field at its number, growing the list with empty fields as needed.
    void putBack(FieldList& fields) const;

    const std::map<int, Field>& fields() const { return m_fields; }

private:
    std::map<int, Field> m_fields;
};

}
