/*
 * Turns a segment's type into its id bytes through the shared id table.
 */
#include "hl7/Segment.h"

namespace hl7 {

QByteArray Segment::name() const
{
    return segmentTypeName(segmentType).toLatin1();
}

}
