#pragma once

#include "hl7/encoding/Component.h"

#include <QString>

class QTextCodec;

namespace hl7::types {

// Hierarchic designator, always nested in a component.
struct HD {
    QString namespaceId;
    QString universalId;
    QString universalIdType;

    // False for four or more subcomponents.
    bool parse(const Component& component, QTextCodec* codec);
    Component serialise(QTextCodec* codec) const;
    bool isEmpty() const;
};

}
