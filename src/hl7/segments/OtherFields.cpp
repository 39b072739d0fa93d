/*
 * Separates the non-empty fields a segment does not model and later writes them back by 1-based
 * number: field 5 is kept under key 5 and returns to index 4.
 */
#include "hl7/segments/OtherFields.h"

namespace hl7 {

void OtherFields::keep(const FieldList& fields, const std::function<bool(int)>& isModelled)
{
    m_fields.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
        const int number = int(i) + 1;
        if (!isModelled(number) && !fields[i].isEmpty())
            m_fields[number] = fields[i];
    }
}

void OtherFields::putBack(FieldList& fields) const
{
    for (const auto& [number, field] : m_fields) {
        if (fields.size() < size_t(number))
            fields.resize(size_t(number));
        fields[size_t(number) - 1] = field;
    }
}

}
