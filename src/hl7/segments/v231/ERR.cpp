/*
 * Converts ERR-1 to a list of error records and back, one repetition for each record. Reading does
 * not fail: an empty field list gives no errors, and a number that cannot be read becomes 0.
 */
#include "hl7/segments/v231/ERR.h"

#include "hl7/encoding/TextCodec.h"
#include "hl7/types/CE.h"
#include "hl7/types/Parts.h"

namespace hl7::v231 {

namespace {

ErrorRecord errReadRecord(const Repetition& repetition, QTextCodec* codec)
{
    ErrorRecord record;
    // A repetition with a plain value, such as PID, names only the segment; the rest of the record
    // keeps its defaults.
    if (repetition.components.isEmpty()) {
        record.segmentId = repetition.value;
        return record;
    }
    const QList<Component>& parts = repetition.components;
    record.segmentId = parts.at(0).value;
    // Later components are optional, so each is read only if present: PID^1^5 gives sequence 1 and
    // position 5 and leaves the code at its default.
    if (parts.size() >= 2)
        record.segmentSequence = decodeText(codec, parts.at(1).value).toInt();
    if (parts.size() >= 3)
        record.fieldPosition = decodeText(codec, parts.at(2).value).toInt();
    if (parts.size() >= 4 && !hl7::types::isBlank(parts.at(3))) {
        hl7::types::CE code;
        code.parseComponent(parts.at(3), codec);
        record.errorCode = code.identifier.toInt();
    }
    return record;
}

}

bool ERR::parse(const FieldList& fields, ErrorRecord&, QTextCodec* codec)
{
    errors.clear();
    if (fields.empty())
        return true;
    for (const Repetition& repetition : fields.front().repetitions)
        errors.push_back(errReadRecord(repetition, codec));
    return true;
}

FieldList ERR::serialise(QTextCodec* codec) const
{
    Field field;
    for (const ErrorRecord& record : errors) {
        Repetition repetition;
        // The code is the fourth component, with number and text as its subcomponents. Reading
        // takes only the number, so the text is looked up again here.
        repetition.components = {
            Component{record.segmentId, {}},
            Component{encodeText(codec, QString::number(record.segmentSequence)), {}},
            Component{encodeText(codec, QString::number(record.fieldPosition)), {}},
            Component{{},
                      {encodeText(codec, QString::number(record.errorCode)),
                       encodeText(codec, errorCodeText(record.errorCode))}},
        };
        field.repetitions.append(repetition);
    }
    return {field};
}

}
