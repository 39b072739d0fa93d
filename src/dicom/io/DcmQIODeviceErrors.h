#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/ofstd/ofcond.h"

class QIODevice;

// The conditions the Qt device adapters raise (data module, code 18, error).
namespace DcmQIODeviceErrors {

OFCondition seekFailed();
// Carries the device's error text.
OFCondition writeFailed(const QIODevice& device);

}
