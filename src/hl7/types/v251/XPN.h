#pragma once

#include "hl7/types/FN.h"
#include "hl7/types/Parts.h"
#include "hl7/types/XPN.h"

namespace hl7::v251::types {

// The 2.5.1 person name: its family name is an FN, and components from the ninth on are kept.
class XPN : public hl7::types::XPN {
public:
    bool parse(const Repetition& repetition, QTextCodec* codec) override;
    // Always components, the family name first.
    Repetition serialise(QTextCodec* codec) const override;
    bool isEmpty() const override;

    hl7::types::FN familyName;
    hl7::types::KeptComponents furtherComponents;

protected:
    QString familyText() const override { return familyName.name(); }
    QString familyPrefixText() const override { return familyName.namePrefix(); }
};

}
