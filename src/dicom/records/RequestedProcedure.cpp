/*
 * Cuts accession numbers and admission IDs to their maximum length when the site's switch asks for
 * it, logging a warning with the full value.
 */
#include "dicom/records/RequestedProcedure.h"

#include "core/logging/LogStream.h"
#include "dicom/records/Study.h"

namespace ProcedureTexts {

QString cutAccessionNumber(const QString& value)
{
    // A value of exactly the maximum length is kept. With the switch off, a longer one is returned
    // whole and without a warning.
    if (value.size() <= maxAccessionNumberLength || !Study::cutsToStandardLengths())
        return value;
    logWarn(LogModuleTag::Exchange) << "accessionNumber: " << value << " > 16 char, cut here";
    return value.left(maxAccessionNumberLength);
}

QString cutAdmissionId(const QString& value)
{
    if (value.size() <= maxAdmissionIdLength || !Study::cutsToStandardLengths())
        return value;
    logWarn(LogModuleTag::Main) << "admissionId: " << value << " > 64 char, cut here";
    return value.left(maxAdmissionIdLength);
}

}  // namespace ProcedureTexts
