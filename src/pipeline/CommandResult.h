#pragma once

// What a pipeline step tells its pipeline. `finished` is looked at first: a finished item succeeds
// at once and nothing is undone; a failed item makes the pipeline undo every step.
struct CommandResult {
    bool finished = false;
    bool failed = false;

    // Go on with the next step.
    static constexpr CommandResult proceed() { return {false, false}; }
    // Stop here; the item succeeded.
    static constexpr CommandResult finish() { return {true, false}; }
    // Stop here; the item failed.
    static constexpr CommandResult fail() { return {false, true}; }
};
