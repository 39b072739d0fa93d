#pragma once

#include "hl7/encoding/Component.h"

#include <QString>

class QTextCodec;

namespace hl7::v231::types {

// The 2.3.1 family name of person names: the name and its prefix as subcomponents 1 and 2.
struct FamilyName {
    QString familyName;
    QString lastNamePrefix;

    // Takes any component.
    bool parse(const Component& component, QTextCodec* codec);
    Component serialise(QTextCodec* codec) const;
    bool isEmpty() const { return familyName.isEmpty() && lastNamePrefix.isEmpty(); }
    QString name() const { return familyName; }
    QString namePrefix() const { return lastNamePrefix; }
};

}
