#pragma once

#include "http/Request.h"
#include "http/ResponseData.h"

#include <optional>

class AETitlesCache;

// An administrator's move of stored objects to a known peer, as the study and series endpoints
// answer it: {"success", "message"} with the counts of the objects sent.
class PeerMoveAnswer {
public:
    // The peer's row id from the query item "aetitle-id"; nothing when absent or not a number (400).
    static std::optional<int> peerId(const Http::Request& request);
    // Sends the objects of the study (level 1) or series (2) with this row id to the peer of that
    // id among `peers`; 404 for an unknown peer, 500 when nothing could be listed.
    static Http::ResponseData send(const AETitlesCache& peers, int peerId, int level, int id);
};
