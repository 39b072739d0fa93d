/*
 * Declares a person whose family name is stored as an FN; the base parse and serialise reach it
 * only through the overridden hooks.
 */
#pragma once

#include "hl7/types/FN.h"
#include "hl7/types/XCN.h"

namespace hl7::v251::types {

// The 2.5.1 person: the family name is an FN.
class XCN : public hl7::types::XCN {
public:
    bool parseFamilyName(const Component& component, QTextCodec* codec) override;

    hl7::types::FN family;

protected:
    Component serialiseFamilyName(QTextCodec* codec) const override;
    QString familyName() const override;
    QString familyNamePrefix() const override;
    bool familyNameIsEmpty() const override;
};

}
