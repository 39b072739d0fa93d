#pragma once

#include "hl7/encoding/ErrorRecord.h"
#include "hl7/encoding/Repetition.h"
#include "hl7/types/Parts.h"

#include <QString>

class QTextCodec;

namespace hl7::types {

// Extended composite identifier and name for persons. The base reads and writes everything but
// the family name (component 2), which each version holds in its own form.
class XCN {
public:
    // False when the version's reader refuses the component.
    virtual bool parseFamilyName(const Component& component, QTextCodec* codec) = 0;
    virtual ~XCN() = default;

    bool parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec);
    Repetition serialise(QTextCodec* codec) const;
    // family^given^middle^prefix^suffix for a legal name (name type code empty or "L"), the
    // family part led by its prefix; empty for any other name or an empty value.
    QString dicomPersonName() const;

    // 0 for none.
    int idNumber = 0;
    QString givenName;
    QString middleName;
    QString suffix;
    QString prefix;
    QString degree;
    // Source table, assigning authority, name type code (10) and the rest, whole.
    KeptComponents furtherComponents;

protected:
    virtual Component serialiseFamilyName(QTextCodec* codec) const = 0;
    virtual QString familyName() const = 0;
    virtual QString familyNamePrefix() const = 0;
    virtual bool familyNameIsEmpty() const = 0;

private:
    bool isEmpty() const;
};

}
