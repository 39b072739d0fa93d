#pragma once

#include "hl7/types/XCN.h"

namespace hl7::types {

// A person whose family name is read, written and named by its own type (the 2.3.1 family name
// with its prefix, or the 2.5.1 FN).
template <typename Family>
class XCNWithFamily : public XCN {
public:
    bool parseFamilyName(const Component& component, QTextCodec* codec) override
    {
        return family.parse(component, codec);
    }

    Family family;

protected:
    Component serialiseFamilyName(QTextCodec* codec) const override { return family.serialise(codec); }
    QString familyName() const override { return family.name(); }
    QString familyNamePrefix() const override { return family.namePrefix(); }
    bool familyNameIsEmpty() const override { return family.isEmpty(); }
};

}
