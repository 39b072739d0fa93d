#pragma once

// The process-wide life of the ten database-backed settings groups and the state that tells
// running parts (and the administrator) that settings changed.

// The start gate: creates the next missing group (at most one per call, in start order) and
// returns true once all ten have loaded.
bool allSettingsLoaded();
// Deletes the ten groups and clears the settings-changed state (the database settings stay).
void destroyAllSettings();
// Records that settings changed, sets ServerState::needRestart and makes running parts reload.
void markSettingsChanged();
bool settingsChanged();
