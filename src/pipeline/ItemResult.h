#pragma once

#include "pipeline/CommandResult.h"

// What became of one item that went through a pipeline.
struct ItemResult {
    bool succeeded = true;
    // Why it failed, as the failing step said; only read when it failed.
    FailureReason reason = FailureReason::OutOfResources;

    static constexpr ItemResult success() { return {true, FailureReason::OutOfResources}; }
    static constexpr ItemResult failure(FailureReason reason) { return {false, reason}; }
};
