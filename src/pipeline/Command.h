#pragma once

#include "pipeline/CommandResult.h"

#include <QVariant>

// One step of a pipeline. A command keeps no state of its own: one object serves every item of its
// pipeline, also on several threads at once, so everything item-specific lives in the context.
class Command {
public:
    virtual ~Command() = default;

    virtual CommandResult execute(QVariant& context) = 0;
    // Called on every failed item, also when this step never ran for it or was the one that failed,
    // so it must cope with a context its own execute never saw.
    virtual void undo(QVariant& context);
};
