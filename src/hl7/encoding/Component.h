#pragma once

#include <QByteArray>
#include <QList>

namespace hl7 {

// One component of a repetition: its decoded bytes, or its subcomponents when it was split.
// Writers ignore the value of a component that has subcomponents.
struct Component {
    QByteArray value;
    QList<QByteArray> subcomponents;

    bool operator==(const Component& other) const
    {
        return value == other.value && subcomponents == other.subcomponents;
    }
};

}
