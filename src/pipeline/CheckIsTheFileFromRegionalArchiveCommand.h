#pragma once

#include "pipeline/Command.h"

class RegionalArchiveRetrievedObjects;

// Stops objects that a retrieval asked the regional archive for: they are handed to the relaying
// retrieval through the relay registry instead of being archived. In the pipeline only while the
// regional archive and its extended search are switched on.
class CheckIsTheFileFromRegionalArchiveCommand : public Command {
public:
    // `retrieved` must outlive the command.
    explicit CheckIsTheFileFromRegionalArchiveCommand(RegionalArchiveRetrievedObjects& retrieved)
        : m_retrieved(retrieved)
    {
    }

    CommandResult execute(QVariant& context) override;

private:
    RegionalArchiveRetrievedObjects& m_retrieved;
};
