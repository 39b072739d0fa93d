#pragma once

#include "hl7/encoding/Repetition.h"

#include <QString>

class QTextCodec;

namespace hl7::types {

// Coded element.
struct CE {
    QString identifier;
    QString text;
    QString codingSystem;
    QString alternateIdentifier;
    QString alternateText;
    QString alternateCodingSystem;

    // Components 1 to 6; never fails.
    void parse(const Repetition& repetition, QTextCodec* codec);
    // Nested in a component (the units of a quantity): subcomponents 1 to 6.
    void parseComponent(const Component& component, QTextCodec* codec);
    Repetition serialise(QTextCodec* codec) const;
    Component serialiseComponent(QTextCodec* codec) const;
    bool isEmpty() const;

protected:
    QStringList parts() const;
    void setParts(const QStringList& parts);
};

}
