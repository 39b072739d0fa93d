#include "dimse/DimseStatus.h"

namespace DimseStatus {

std::uint16_t ofStoreFailure(FailureReason reason)
{
    switch (reason) {
    case FailureReason::DoesNotMatchAnnouncement:
        return DataSetDoesNotMatchSopClass;
    case FailureReason::CannotUnderstand:
        return CannotUnderstand;
    case FailureReason::OutOfResources:
        break;
    }
    return RefusedOutOfResources;
}

}
