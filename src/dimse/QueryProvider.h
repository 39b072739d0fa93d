#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <functional>

namespace Dicom {

// The provider side of C-FIND, C-GET and C-MOVE, as DCMTK's DIMSE_findProvider,
// DIMSE_getProvider and DIMSE_moveProvider run it (the same callbacks, cancel checks and
// responses), but with the request's identifier received whole and parsed in one piece
// (ReceivedDataSet), which DCMTK's own providers can't be asked for:
// - an identifier that found no place of large data sets is answered out of resources (C-FIND
//   0xA700, C-GET and C-MOVE 0xA701), its association kept;
// - a C-GET's or C-MOVE's identifier is handed to `form` once, before the first callback; the
//   handler forms its retrieve from it (its list of objects), and the identifier and its place are
//   let go then, so no place waits on the sub-operations or their peer; its callbacks get none;
// - a C-FIND's search is formed from the whole identifier at the first callback; then `keep`
//   leaves in it only what the answers after the first read (ReceivedDataSet::keepOnly), and its
//   place is given back, so no place waits on a peer reading answers; what is left, when no room
//   for it came in time, leaves the request answered out of resources.
class QueryProvider {
public:
    static OFCondition find(T_ASC_Association* association, T_ASC_PresentationContextID context,
                            T_DIMSE_C_FindRQ* request, DIMSE_FindProviderCallback callback, void* callbackData,
                            const std::function<void(DcmDataset&)>& keep);
    static OFCondition get(T_ASC_Association* association, T_ASC_PresentationContextID context,
                           T_DIMSE_C_GetRQ* request, DIMSE_GetProviderCallback callback, void* callbackData,
                           const std::function<void(DcmDataset*)>& form);
    static OFCondition move(T_ASC_Association* association, T_ASC_PresentationContextID context,
                            T_DIMSE_C_MoveRQ* request, DIMSE_MoveProviderCallback callback, void* callbackData,
                            const std::function<void(DcmDataset*)>& form);
};

}
