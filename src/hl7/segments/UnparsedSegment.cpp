/*
 * Holds a segment as its id and field list: parse stores the fields without checks and cannot
 * fail, and serialise returns them without using the codec.
 */
#include "hl7/segments/UnparsedSegment.h"

namespace hl7 {

UnparsedSegment::UnparsedSegment(const QByteArray& id, SegmentType type) : Segment(type), m_id(id)
{
}

bool UnparsedSegment::parse(const FieldList& fields, ErrorRecord&, QTextCodec*)
{
    m_fields = fields;
    return true;
}

FieldList UnparsedSegment::serialise(QTextCodec*) const
{
    return m_fields;
}

QByteArray UnparsedSegment::name() const
{
    return m_id;
}

}
