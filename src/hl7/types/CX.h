#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Repetition.h"
#include "hl7/types/HD.h"

class QTextCodec;

namespace hl7::types {

// Extended composite identifier. The base reads and writes the six components of 2.3.1.
class CX {
public:
    virtual ~CX() = default;

    virtual bool parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
    // The ID number alone is written as the repetition's own text.
    virtual Repetition serialise(QTextCodec* codec) const;
    virtual bool isEmpty() const;

    QString idNumber;
    QString checkDigit;
    QString checkDigitScheme;
    HD assigningAuthority;
    HD identifierTypeCode;
    HD assigningFacility;

protected:
    // Components 1 to 6, every one at its position.
    QList<Component> baseComponents(QTextCodec* codec) const;
};

}
