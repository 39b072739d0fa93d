#pragma once

#include "pipeline/Command.h"
#include "pipeline/ItemResult.h"

#include <QVariant>

#include <memory>
#include <vector>

// An ordered list of commands run on one item at a time. Subclasses fill the list in their
// constructor; the handler owns the commands.
class OperationHandler {
public:
    OperationHandler() = default;
    virtual ~OperationHandler();
    OperationHandler(const OperationHandler&) = delete;
    OperationHandler& operator=(const OperationHandler&) = delete;

    // Runs the commands in order until one finishes or fails the item. On failure every command
    // is undone, last to first, and the item fails for the reason of the failing step (a step that
    // throws fails for want of resources). Never throws.
    ItemResult execute(QVariant& context) const;

protected:
    void addCommand(std::unique_ptr<Command> command);

private:
    void undoAll(QVariant& context) const;

    std::vector<std::unique_ptr<Command>> m_commands;
};
