#pragma once

#include "hl7/types/CWE.h"
#include "hl7/types/CX.h"

#include <QDate>

namespace hl7::v251::types {

// The 2.5.1 identifier adds its effective and expiration dates and the assigning jurisdiction
// and agency.
class CX : public hl7::types::CX {
public:
    bool parse(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec) override;
    Repetition serialise(QTextCodec* codec) const override;
    bool isEmpty() const override;

    QDate effectiveDate;
    QDate expirationDate;
    hl7::types::CWE assigningJurisdiction;
    hl7::types::CWE assigningAgency;
};

}
