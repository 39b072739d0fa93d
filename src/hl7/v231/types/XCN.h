#pragma once

#include "hl7/types/XCN.h"
#include "hl7/v231/types/FamilyName.h"

namespace hl7::v231::types {

// The 2.3.1 person: family name and last name prefix as subcomponents.
class XCN : public hl7::types::XCN {
public:
    bool parseFamilyName(const Component& component, QTextCodec* codec) override;

    FamilyName family;

protected:
    Component serialiseFamilyName(QTextCodec* codec) const override;
    QString familyName() const override;
    QString familyNamePrefix() const override;
    bool familyNameIsEmpty() const override;
};

}
