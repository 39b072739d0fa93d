#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Repetition.h"

#include <QString>

class QTextCodec;

namespace hl7::types {

// Entity identifier.
struct EI {
    QString entityIdentifier;
    QString namespaceId;
    QString universalId;
    QString universalIdType;

    // Five or more components are a data type error.
    bool parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
    Repetition serialise(QTextCodec* codec) const;
    bool isEmpty() const;
};

}
