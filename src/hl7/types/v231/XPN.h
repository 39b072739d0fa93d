#pragma once

#include "hl7/types/XPN.h"
#include "hl7/types/v231/FamilyName.h"

namespace hl7::v231::types {

// The 2.3.1 person name; components after the eighth are not kept.
class XPN : public hl7::types::XPN {
public:
    bool parse(const Repetition& repetition, QTextCodec* codec) override;
    // A name of only a family name is written as the repetition's own text.
    Repetition serialise(QTextCodec* codec) const override;
    bool isEmpty() const override;

    FamilyName family;

protected:
    QString familyText() const override { return family.name(); }
    QString familyPrefixText() const override { return family.namePrefix(); }
};

}
