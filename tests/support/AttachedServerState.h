#pragma once

#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"

// A server state that settings changes are published to while it exists, as the server's own is
// while its services exist.
struct AttachedServerState {
    AttachedServerState() { attachServerState(state); }
    ~AttachedServerState() { detachServerState(state); }
    AttachedServerState(const AttachedServerState&) = delete;
    AttachedServerState& operator=(const AttachedServerState&) = delete;

    ServerState state;
};
