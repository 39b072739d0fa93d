/*
 * Runs an item through the command list and turns the outcome, thrown exceptions included, into
 * one ItemResult. The commands share the context by reference, so what one step writes there the
 * later steps and the undos read. An undo that throws is logged and does not keep the remaining
 * ones from running.
 */
#include "pipeline/OperationHandler.h"

#include "core/Guarded.h"
#include "core/logging/LogStream.h"

namespace {

// A command that throws counts as a failed step; nothing may unwind into the DIMSE or HTTP code
// that runs the pipeline.
template <typename Action>
bool operationStepSucceeded(const char* what, Action action)
{
    return runGuarded(
        [&] {
            action();
            return true;
        },
        [what](const Escaped& escaped) {
            logError(LogModuleTag::ServerCore) << "OperationHandler: exception in " << what << ": " << escaped.what();
            return false;
        });
}

}  // namespace

OperationHandler::~OperationHandler() = default;

void OperationHandler::addCommand(std::unique_ptr<Command> command)
{
    m_commands.push_back(std::move(command));
}

ItemResult OperationHandler::execute(QVariant& context) const
{
    for (const std::unique_ptr<Command>& command : m_commands) {
        CommandResult result = CommandResult::fail();
        if (!operationStepSucceeded("execute", [&] { result = command->execute(context); }))
            result = CommandResult::fail();
        if (result.finished)
            return ItemResult::success();
        if (result.failed) {
            // This also undoes the failing command and those after it that never ran, so an undo
            // must cope with an item its execute did not touch.
            undoAll(context);
            return ItemResult::failure(result.reason);
        }
    }
    return ItemResult::success();
}

void OperationHandler::undoAll(QVariant& context) const
{
    for (auto it = m_commands.crbegin(); it != m_commands.crend(); ++it)
        operationStepSucceeded("undo", [&] { (*it)->undo(context); });
}
