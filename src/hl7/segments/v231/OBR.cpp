/*
 * Reads, writes and names the technician of a 2.3.1 request, treating an unset technician as
 * empty.
 */
#include "hl7/segments/v231/OBR.h"

#include "hl7/types/DicomNameText.h"

namespace hl7::v231 {

bool OBR::parseTechnician(const Repetition& repetition, ErrorRecord& error, QTextCodec* codec)
{
    // Parsing into a new object leaves the current technician in place when it fails.
    auto read = std::make_shared<types::CM>();
    if (!read->parse(repetition, error, codec))
        return false;
    technician = read;
    return true;
}

Repetition OBR::serialiseTechnician(QTextCodec* codec) const
{
    return technician ? technician->serialise(codec) : Repetition();
}

QString OBR::technicianDicomName() const
{
    if (isTechnicianEmpty())
        return QString();
    const QStringList& name = technician->name;
    // Index 5 goes before 4 because dicomNameText takes the prefix before the suffix; value()
    // gives empty text for an index the list lacks.
    return hl7::types::dicomNameText({name.value(1), name.value(2), name.value(3), name.value(5), name.value(4)});
}

}
