#pragma once

#include "hl7/Component.h"

#include <QStringList>

class QTextCodec;

namespace hl7::types {

// Coded with exceptions, nested in a component of the 2.5.1 identifier.
struct CWE {
    QString identifier;
    QString text;
    QString codingSystem;
    QString alternateIdentifier;
    QString alternateText;
    QString alternateCodingSystem;
    QString codingSystemVersionId;
    QString alternateCodingSystemVersionId;
    QString originalText;

    void parse(const Component& component, QTextCodec* codec);
    Component serialise(QTextCodec* codec) const;
    // Only the first six parts count: a value whose content lies in parts 7 to 9 is not written.
    bool isEmpty() const;

private:
    QStringList parts() const;
};

}
