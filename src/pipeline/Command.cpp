/*
 * Gives steps with nothing to take back an undo that does nothing.
 */
#include "pipeline/Command.h"

void Command::undo(QVariant&)
{
}
