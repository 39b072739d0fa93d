#pragma once

#include "hl7/types/ED.h"

namespace hl7::v231::types {

// Encapsulated data with the 2.3.1 texts of the type of data.
class ED : public hl7::types::ED {
protected:
    const QStringList& typeOfDataTexts() const override;
};

}
