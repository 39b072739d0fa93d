#pragma once

#include "hl7/segments/Segment.h"
#include "hl7/messages/HL7Converter.h"

#include <memory>

struct Hl7HostSettings;

// Default host settings with ORM, OMG and OMI orders accepted.
const Hl7HostSettings& orderingHost();
// Segments and messages made and read as such a host of either version does.
const HL7Converter& converterFor(hl7::Version version);

struct ParsedSegment {
    std::shared_ptr<hl7::Segment> segment;
    bool ok = false;
    hl7::ErrorRecord error;
};

// One segment line (id, field separator, fields) read by the version's class for its id.
ParsedSegment parseSegment(hl7::Version version, const QByteArray& line);
// The segment's line as the writer puts it on the wire.
QByteArray writeSegment(const hl7::Segment& segment);

template <typename T>
std::shared_ptr<T> parsedAs(const ParsedSegment& parsed)
{
    return std::dynamic_pointer_cast<T>(parsed.segment);
}
