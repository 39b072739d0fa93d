#pragma once

#include <QtGlobal>

// A DICOM tag by its group and element numbers, so that the attribute tables can be read by rooms
// that don't see DCMTK. The null tag (0000,0000) stands for "no tag".
struct AttributeTag {
    quint16 group = 0;
    quint16 element = 0;

    constexpr bool isNull() const { return group == 0 && element == 0; }
    constexpr bool operator==(const AttributeTag& other) const
    {
        return group == other.group && element == other.element;
    }
    constexpr bool operator!=(const AttributeTag& other) const { return !(*this == other); }
};
