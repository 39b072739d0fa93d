/*
 * Derives the segment id from the type's name as Latin-1 bytes.
 */
#include "hl7/segments/Segment.h"

namespace hl7 {

QByteArray Segment::name() const
{
    return segmentTypeName(segmentType).toLatin1();
}

}
