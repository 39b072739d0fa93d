#pragma once

#include "pipeline/Command.h"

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
    // is undone, last to first. True when the item succeeded. Never throws.
    bool execute(QVariant& context) const;

protected:
    void addCommand(std::unique_ptr<Command> command);

private:
    void undoAll(QVariant& context) const;

    std::vector<std::unique_ptr<Command>> m_commands;
};
