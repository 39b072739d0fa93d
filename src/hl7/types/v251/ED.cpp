/*
 * Supplies the 2.5.1 texts to the base from a static list built on the first call.
 */
#include "hl7/types/v251/ED.h"

namespace hl7::v251::types {

const QStringList& ED::typeOfDataTexts() const
{
    static const QStringList texts = {QStringLiteral("AP"), QStringLiteral("AU"), QStringLiteral("IM"),
                                      QStringLiteral("multipart"), QStringLiteral("TEXT")};
    return texts;
}

}
