/*
 * Holds four plain parts, one an HD, without reading or writing.
 */
#pragma once

#include "hl7/types/HD.h"

namespace hl7::types {

// Reference pointer.
struct RP {
    QString pointer;
    HD applicationId;
    QString typeOfData;
    QString subtype;
};

}
