#pragma once

#include "db/DbResult.h"
#include "dicom/records/AETitle.h"

// The peer stored through its data-access object on a connection of its own; the new row id.
DbResult<int> storePeer(const AETitle& peer);
