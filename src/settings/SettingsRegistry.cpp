/*
 * Creates, loads, reloads and destroys the settings groups, and keeps the changed flag that is
 * passed on to the attached server state. settingsRegistryMutex covers the functions here that
 * load or destroy groups, while the flag and the server state pointer are atomics, so marking a
 * change takes no lock. Signals are emitted only after the mutex is released. A rolled-back write
 * comes back through reloadAllSettings, which restores both the cached values and the flag.
 */
#include "settings/SettingsRegistry.h"

#include "core/logging/LogStream.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HL7Settings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LoggingSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SmtpSettings.h"

#include <QList>
#include <QMutex>

#include <atomic>

namespace {

std::atomic<bool> settingsChangedState{false};
QMutex settingsRegistryMutex;
std::atomic<ServerState*> attachedServerState{nullptr};

// Creates the group when it does not exist yet. A group just created has not loaded (its load
// runs on its own timer), so each call of the gate creates at most one group.
template <typename Group>
bool loaded()
{
    return Group::instance()->isLoaded();
}

void publishSettingsChanged()
{
    // Read once into a local, so the null check and the calls use the same pointer even if another
    // thread detaches meanwhile.
    ServerState* state = attachedServerState.load();
    if (state == nullptr)
        return;
    state->setNeedRestart(settingsChangedState.load());
    emit state->updateServerState();
}

// Sets needRestart without emitting updateServerState, so running parts do not reload.
void publishNeedRestart(bool needRestart)
{
    if (ServerState* state = attachedServerState.load())
        state->setNeedRestart(needRestart);
}

}  // namespace

bool allSettingsLoaded()
{
    QMutexLocker lock(&settingsRegistryMutex);
    // The && chain stops at the first group that has not loaded, so the groups after it are not
    // even created; their order here is the start order.
    return loaded<LoggingSettings>() && loaded<CertSettings>() && loaded<EventsSettings>()
        && loaded<ArchivingAndStorageSettings>() && loaded<ExchangeSettings>() && loaded<HttpServiceSettings>()
        && loaded<RegionalArchiveSettings>() && loaded<ServicesSettings>() && loaded<SmtpSettings>()
        && loaded<HL7Settings>();
}

void destroyAllSettings()
{
    {
        QMutexLocker lock(&settingsRegistryMutex);
        CertSettings::destroyInstance();
        EventsSettings::destroyInstance();
        ArchivingAndStorageSettings::destroyInstance();
        ExchangeSettings::destroyInstance();
        HttpServiceSettings::destroyInstance();
        LoggingSettings::destroyInstance();
        RegionalArchiveSettings::destroyInstance();
        ServicesSettings::destroyInstance();
        SmtpSettings::destroyInstance();
        HL7Settings::destroyInstance();
        settingsChangedState.store(false);
    }
    // Outside the lock, because a directly connected slot that calls allSettingsLoaded would
    // deadlock on the non-recursive mutex.
    publishSettingsChanged();
}

// Takes no lock itself: loadAllSettingsNow and reloadAllSettings call it while holding the mutex.
QList<BaseSettings*> settingsGroups()
{
    return {LoggingSettings::instance(),
            CertSettings::instance(),
            EventsSettings::instance(),
            ArchivingAndStorageSettings::instance(),
            ExchangeSettings::instance(),
            HttpServiceSettings::instance(),
            RegionalArchiveSettings::instance(),
            ServicesSettings::instance(),
            SmtpSettings::instance(),
            HL7Settings::instance()};
}

bool loadAllSettingsNow()
{
    QMutexLocker lock(&settingsRegistryMutex);
    for (BaseSettings* group : settingsGroups()) {
        // Groups loaded before a failure stay loaded, so a later call skips them.
        if (!group->isLoaded() && !group->loadSettings())
            return false;
    }
    return true;
}

void reloadAllSettings(bool settingsChangedBefore)
{
    bool stateChanged = false;
    {
        QMutexLocker lock(&settingsRegistryMutex);
        // Goes on after a failed group, so that the others still drop their rolled-back values.
        for (BaseSettings* group : settingsGroups()) {
            if (!group->loadSettings())
                logError() << "Cannot reload settings after a rolled-back change: " << group->objectName();
        }
        // exchange returns the old flag: true with false given back makes stateChanged true, false
        // with false leaves it false.
        stateChanged = settingsChangedState.exchange(settingsChangedBefore) != settingsChangedBefore;
    }
    // Running parts reload only when the change was announced before it was taken back.
    if (stateChanged)
        publishSettingsChanged();
    else
        publishNeedRestart(settingsChangedBefore);
}

void markSettingsChanged()
{
    settingsChangedState.store(true);
    publishSettingsChanged();
}

bool settingsChanged()
{
    return settingsChangedState.load();
}

void attachServerState(ServerState& state)
{
    attachedServerState.store(&state);
}

void detachServerState(ServerState& state)
{
    // A local copy, since a failed exchange overwrites its first argument with the state actually
    // attached.
    ServerState* attached = &state;
    attachedServerState.compare_exchange_strong(attached, nullptr);
}
