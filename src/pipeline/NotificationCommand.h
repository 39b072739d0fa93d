#pragma once

#include "pipeline/Command.h"

class EventSource;

// The last step of the store pipeline: on any failure of an item it reports that the file could
// not be saved, through the event source given.
class NotificationCommand : public Command {
public:
    // `events` must outlive the command.
    explicit NotificationCommand(EventSource& events) : m_events(events) { }

    CommandResult execute(QVariant& context) override;
    void undo(QVariant& context) override;

private:
    EventSource& m_events;
};
