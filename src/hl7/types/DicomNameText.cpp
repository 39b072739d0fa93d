/*
 * Joins name components after cutting empty ones from the end, so "Doe", "", "M", "" becomes
 * "Doe^^M".
 */
#include "hl7/types/DicomNameText.h"

namespace hl7::types {

QString dicomNameText(const QStringList& components)
{
    QStringList kept = components;
    while (!kept.isEmpty() && kept.last().isEmpty())
        kept.removeLast();
    return kept.join(QLatin1Char('^'));
}

}
