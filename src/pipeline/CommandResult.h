#pragma once

// Why an item failed, as the sender of the item needs to know it: a lack of resources may pass, so
// sending the item again later can succeed; an item whose content is at fault fails every time.
enum class FailureReason {
    // No storage with room, the database or the disk failed, or anything not known to be the
    // content's fault.
    OutOfResources,
    // The data set names another SOP class, instance or study than its sender announced for it.
    DoesNotMatchAnnouncement,
    // The data set cannot be read, lacks its UIDs, or holds values that no stored path or index row
    // can be made of.
    CannotUnderstand,
    // The archive holds the SOP instance under another series or study.
    ConflictsWithStoredObject,
    // The data set is refused before it is parsed (see DicomFileStructure): nested too deep, too far
    // out of order, or far larger parsed than a real object; its refusal names which.
    StructureRefused,
};

// What a pipeline step tells its pipeline. `finished` is looked at first: a finished item succeeds
// at once and nothing is undone; a failed item makes the pipeline undo every step.
struct CommandResult {
    bool finished = false;
    bool failed = false;
    // Only read when the step failed.
    FailureReason reason = FailureReason::OutOfResources;

    // Go on with the next step.
    static constexpr CommandResult proceed() { return {false, false, FailureReason::OutOfResources}; }
    // Stop here; the item succeeded.
    static constexpr CommandResult finish() { return {true, false, FailureReason::OutOfResources}; }
    // Stop here; the item failed.
    static constexpr CommandResult fail(FailureReason reason = FailureReason::OutOfResources)
    {
        return {false, true, reason};
    }
};
