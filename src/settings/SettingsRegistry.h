#pragma once

#include <QList>

class BaseSettings;
class ServerState;

// The process-wide life of the ten database-backed settings groups and the state that tells
// running parts (and the administrator) that settings changed.

// The start gate: creates the next missing group (at most one per call, in start order) and
// returns true once all ten have loaded.
bool allSettingsLoaded();
// Deletes the ten groups and clears the settings-changed state (the database settings stay).
void destroyAllSettings();
// The ten groups, the HL7 hosts last, each created when missing.
QList<BaseSettings*> settingsGroups();
// Loads, on the calling thread, every group that has not loaded yet (creating it when missing);
// false when one of them cannot load.
bool loadAllSettingsNow();
// After a rolled-back write: every group reads its values again from the database (the
// groups stay in place for their readers) and the settings-changed state goes back to the given one.
void reloadAllSettings(bool settingsChangedBefore);
// Records that settings changed, sets needRestart of the attached server state and makes running
// parts reload.
void markSettingsChanged();
bool settingsChanged();
// The server state that settings changes are published to (its needRestart and updateServerState);
// without one they are published nowhere. The state must stay until it is detached; detaching
// another state than the attached one changes nothing.
void attachServerState(ServerState& state);
void detachServerState(ServerState& state);
