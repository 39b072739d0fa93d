#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

// The end of an association a test peer accepted: released when the other side asks for it
// within the time-out, aborted otherwise, then freed.
void endAcceptedAssociation(T_ASC_Association*& association, int timeoutSeconds);
