/*
 * Supplies the 2.3.1 texts to the base; the list is static, so the returned reference stays valid.
 */
#include "hl7/types/v231/ED.h"

namespace hl7::v231::types {

const QStringList& ED::typeOfDataTexts() const
{
    static const QStringList texts = {QStringLiteral("Application"), QStringLiteral("Audio"), QStringLiteral("Image"),
                                      QStringLiteral("multipart"), QStringLiteral("TEXT")};
    return texts;
}

}
