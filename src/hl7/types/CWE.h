#pragma once

#include "hl7/types/CE.h"

namespace hl7::types {

// Coded with exceptions, nested in a component of the 2.5.1 identifier: a coded element with the
// versions of its coding systems and the original text. Emptiness is the coded element's: a value
// whose content lies in the last three parts alone is not written.
struct CWE : CE {
    QString codingSystemVersionId;
    QString alternateCodingSystemVersionId;
    QString originalText;

    void parse(const Component& component, QTextCodec* codec);
    Component serialise(QTextCodec* codec) const;
};

}
