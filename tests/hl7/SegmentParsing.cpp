/*
 * Runs one segment line through the converter of a chosen HL7 version and back to text.
 * parseSegment has the converter create the segment for the line's id and fills it from
 * fieldsOfLine; writeSegment goes the other way. Settings and converters are function-local
 * statics shared between calls.
 */
#include "SegmentParsing.h"

#include "SampleMessages.h"
#include "hl7/encoding/FieldJoiner.h"
#include "hl7/messages/v231/ConverterV231.h"
#include "hl7/messages/v251/ConverterV251.h"
#include "settings/Hl7HostSettings.h"

const Hl7HostSettings& orderingHost()
{
    static const Hl7HostSettings host = [] {
        Hl7HostSettings settings;
        settings.inOrm = settings.inOmg = settings.inOmi = true;
        return settings;
    }();
    return host;
}

const HL7Converter& converterFor(hl7::Version version)
{
    const Hl7HostSettings& host = orderingHost();
    // The converters are given the settings' address, so the settings must be static too.
    static const hl7::v231::ConverterV231 v231(&host);
    static const hl7::v251::ConverterV251 v251(&host);
    if (version == hl7::Version::V2_3_1)
        return v231;
    return v251;
}

ParsedSegment parseSegment(hl7::Version version, const QByteArray& line)
{
    ParsedSegment parsed;
    // Dereferenced at once, so the id must be one this converter can create.
    parsed.segment = converterFor(version).createSegment(line.left(3));
    // The segment stays set when parsing fails; callers must look at ok.
    parsed.ok = parsed.segment->parse(fieldsOfLine(line), parsed.error, nullptr);
    return parsed;
}

QByteArray writeSegment(const hl7::Segment& segment)
{
    return hl7::joinSegmentLine(segment.name(), segment.serialise(nullptr), hl7::EncodingCharacters());
}
