#pragma once

#include "dimse/AssociationPeer.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/assoc.h"

namespace Dicom {

// One acknowledged association as the middlewares and handlers of its commands see it.
struct AssociationContext {
    T_ASC_Association* association;
    // Numbers the association in the log lines of every server of the process.
    int connectionNumber;
    AssociationPeer peer;
    // The command being handled as it was received, for values the parsed message keeps cut (a
    // UID up to a NUL byte inside); null outside a command.
    DcmDataset* command = nullptr;
};

}
