#pragma once

#include "hl7/encoding/Component.h"

#include <QString>

class QTextCodec;

namespace hl7::types {

// Family name of 2.5.1 names, nested in a component.
struct FN {
    QString surname;
    QString ownSurnamePrefix;
    QString ownSurname;
    QString surnamePrefixFromPartner;
    QString surnameFromPartner;

    // False for an empty component, or an empty surname followed by further subcomponents; what
    // was read is kept either way.
    bool parse(const Component& component, QTextCodec* codec);
    // The surname is always written.
    Component serialise(QTextCodec* codec) const;
    bool isEmpty() const;
    QString name() const { return surname; }
    QString namePrefix() const { return ownSurnamePrefix; }
};

}
