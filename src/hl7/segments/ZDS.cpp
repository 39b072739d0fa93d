/*
 * Reads and writes a study instance UID as the single field ZDS-1.
 */
#include "hl7/segments/ZDS.h"

#include "hl7/segments/SegmentFields.h"

namespace hl7 {

using namespace fieldreading;

namespace {
const QByteArray zdsSegmentId = QByteArrayLiteral("ZDS");
}

ZDS::ZDS() : Segment(SegmentType::ZDS)
{
}

bool ZDS::parse(const FieldList& fields, ErrorRecord& error, QTextCodec* codec)
{
    // An absent field or repetition counts as missing, while a repetition with an empty value
    // fails below as a data type error.
    if (fields.empty() || fields.front().repetitions.isEmpty())
        return failAt(error, zdsSegmentId, 1, ErrorCode::RequiredFieldMissing);
    studyInstanceUid = firstText(fields.front(), codec);
    return !studyInstanceUid.isEmpty() || failAt(error, zdsSegmentId, 1, ErrorCode::DataTypeError);
}

FieldList ZDS::serialise(QTextCodec* codec) const
{
    return {textField(studyInstanceUid, codec)};
}

}
