#pragma once

#include <QString>

class AETitle;

// Sends the stored objects of one study, series or object to a known peer by C-STORE on the
// caller's thread, as an administrator's move does: a C-ECHO first, then every object, the move
// going on past single failures.
class PeerMove {
public:
    enum class Outcome {
        // The peer did not answer the C-ECHO; nothing was sent.
        Unreachable,
        // The objects could not be listed, or there were none.
        NothingToSend,
        // Every object was tried (or the peer ended the association).
        Done,
    };

    struct Result {
        Outcome outcome = Outcome::NothingToSend;
        // Why the peer did not answer.
        QString echoMessage;
        // Objects stored (with or without a warning), failed and not tried.
        int completed = 0;
        int failed = 0;
        int remaining = 0;
    };

    // The objects of the study (level 1), series (2) or object (3) with this row id.
    static Result send(const AETitle& destination, int level, int id);
};
