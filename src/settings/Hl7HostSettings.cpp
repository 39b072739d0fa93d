/*
 * Compares two HL7 host configurations field by field and looks up whether Qt has a codec for the
 * encoding name.
 */
#include "settings/Hl7HostSettings.h"

#include <QTextCodec>

#include <tuple>

namespace {

auto fields(const Hl7HostSettings& h)
{
    // std::tie holds references, so no string is copied; a new field must be added here or
    // operator== will overlook it.
    return std::tie(h.id, h.enabled, h.description, h.serviceIdentificator, h.externalClientsIdentificators, h.encoding,
                    h.unicode_enterpretator, h.startByte, h.endByte, h.segmentSeparator, h.hl7Version, h.ConnectionType,
                    h.hostIp, h.port, h.SendCompleteTimeout, h.spareList, h.inAdt, h.inOmg, h.inOmi, h.inOrm, h.inOru,
                    h.inSiu, h.outOmg, h.outOmi, h.outOru);
}

}  // namespace

bool Hl7HostSettings::hasKnownEncoding() const
{
    return QTextCodec::codecForName(encoding.toLatin1()) != nullptr;
}

bool Hl7HostSettings::operator==(const Hl7HostSettings& other) const
{
    return fields(*this) == fields(other);
}
