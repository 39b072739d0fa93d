/*
 * Picks the patient identifier from the list by its period of validity and falls back to the
 * external one. Where several qualify, the first in the list wins.
 */
#include "hl7/segments/v251/PID.h"

namespace hl7::v251 {

std::shared_ptr<hl7::types::CX> PID::patientId() const
{
    const QDate today = QDate::currentDate();
    for (const auto& identifier : patientIdentifierList) {
        const auto* dated = dynamic_cast<const types::CX*>(identifier.get());
        if (!dated)
            continue;
        // A missing date sets no bound on its side.
        const bool started = !dated->effectiveDate.isValid() || dated->effectiveDate < today;
        const bool notExpired = !dated->expirationDate.isValid() || dated->expirationDate > today;
        if (started && notExpired)
            return identifier;
    }
    return externalPatientId;
}

}
