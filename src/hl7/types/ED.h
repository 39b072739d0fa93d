#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Repetition.h"
#include "hl7/types/HD.h"

#include <QStringList>

class QTextCodec;

namespace hl7::types {

// Encapsulated data. The versions differ in the texts of the type of data.
class ED {
public:
    virtual ~ED() = default;

    // Exact match against the version's five texts.
    bool setTypeOfData(const QString& text);
    // Empty for a value outside 0 to 4.
    QString typeOfDataText() const;

    // All five components are required; the encoding is only checked, not applied.
    bool parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
    // Always five components.
    Repetition serialise(QTextCodec* codec) const;

    HD sourceApplication;
    int typeOfData = -1;
    QString dataSubtype;
    QString encoding;
    QString data;

protected:
    virtual const QStringList& typeOfDataTexts() const = 0;
};

}
