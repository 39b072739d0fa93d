/*
 * Reads and writes the DICOM identifiers of an imaging order as fields 1 to 9. Parsing checks the
 * number of fields first, then hands them to one reader that picks the member by position and
 * passes segment and position on when a type fails to parse. Writing puts out the four leading
 * identifiers whatever they hold, then as many of the optional fields as the last filled one
 * needs.
 */
#include "hl7/segments/v251/IPC.h"

#include "hl7/segments/SegmentFields.h"

namespace hl7::v251 {

using namespace hl7::fieldreading;

namespace {

const QByteArray ipcSegmentId = QByteArrayLiteral("IPC");
constexpr int requiredFieldCount = 4;
constexpr int lastFieldPosition = 9;

}

bool IPC::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    // With three fields the error names field 4, the first one missing.
    if (fields.size() < size_t(requiredFieldCount))
        return failAt(error, ipcSegmentId, int(fields.size()) + 1, ErrorCode::RequiredFieldMissing);
    return readFieldsInOrder(fields, lastFieldPosition, error, ipcSegmentId, [&](int position, const Field& field) {
        return readField(position, field, error, codec);
    });
}

bool IPC::readField(int position, const Field& field, ErrorRecord& error, QTextCodec* codec)
{
    hl7::types::EI* const identifiers[]
        = {&accessionIdentifier, &requestedProcedureId, &studyInstanceUid, &scheduledProcedureStepId, nullptr, nullptr,
           &scheduledStationName};
    if (position <= requiredFieldCount)
        return identifiers[position - 1]->parse(firstRepetition(field), error, codec)
            || locateFailure(error, ipcSegmentId, position);
    // From field 5 on, a field without repetitions leaves its member as it was. The cases below
    // rely on this check when they take the first repetition.
    if (field.repetitions.isEmpty())
        return true;
    switch (position) {
    case 5:
        modality.parse(field.repetitions.first(), codec);
        return true;
    case 6:
        protocolCode.parse(field.repetitions.first(), codec);
        return true;
    case 7:
        return scheduledStationName.parse(field.repetitions.first(), error, codec)
            || locateFailure(error, ipcSegmentId, 7);
    case 8:
        scheduledProcedureStepLocation.parse(field.repetitions.first(), codec);
        return true;
    default:
        scheduledAeTitle = firstText(field, codec);
        return true;
    }
}

FieldList IPC::serialise(QTextCodec* codec) const
{
    FieldList fields;
    fields.reserve(size_t(lastFieldPosition));
    for (const hl7::types::EI* identifier :
         {&accessionIdentifier, &requestedProcedureId, &studyInstanceUid, &scheduledProcedureStepId})
        fields.push_back(repetitionField(identifier->serialise(codec)));
    // Each flag is true when its own field or a later one is filled, so an empty field cannot
    // shift the ones after it. With the station name alone, fields 5 and 6 are written empty, 7
    // holds the name, and 8 and 9 are left out.
    const bool ae = !scheduledAeTitle.isEmpty();
    const bool location = ae || !scheduledProcedureStepLocation.isEmpty();
    const bool station = location || !scheduledStationName.isEmpty();
    const bool protocol = station || !protocolCode.isEmpty();
    const bool withModality = protocol || !modality.isEmpty();
    if (withModality)
        fields.push_back(repetitionField(modality.serialise(codec)));
    if (protocol)
        fields.push_back(repetitionField(protocolCode.serialise(codec)));
    if (station)
        fields.push_back(repetitionField(scheduledStationName.serialise(codec)));
    if (location)
        fields.push_back(repetitionField(scheduledProcedureStepLocation.serialise(codec)));
    if (ae)
        fields.push_back(textField(scheduledAeTitle, codec));
    return fields;
}

}
