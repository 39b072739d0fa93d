/*
 * Answers simple questions about a field from its first repetition alone, treating a field without
 * repetitions as empty.
 */
#include "hl7/encoding/Field.h"

namespace hl7 {

bool Field::isEmpty() const
{
    if (repetitions.isEmpty())
        return true;
    const Repetition& first = repetitions.first();
    return first.value.isEmpty() && first.components.isEmpty();
}

QByteArray Field::firstValue() const
{
    return repetitions.isEmpty() ? QByteArray() : repetitions.first().value;
}

}
