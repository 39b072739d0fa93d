/*
 * Gives typed access to the integer settings of event delivery. Getters read the BaseSettings
 * cache and fall back to the constants here, while setters write through set(), which refuses
 * changes until the group has loaded.
 */
#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"

// Delivery of notification events.
class EventsSettings : public BaseSettings, public SettingsSingletonTemplate<EventsSettings> {
    Q_OBJECT
public:
    // These strings are the keys of the stored rows, so changing one makes the getter miss the
    // value saved under the old key.
    static inline const QString eventLifetimeKey = QStringLiteral("EventsSettings/lifetime");
    static inline const QString checkIntervalKey = QStringLiteral("EventsSettings/check_interval");
    static inline const QString attemptsProcessEventKey = QStringLiteral("EventsSettings/attempts_process_event");

    static constexpr int defaultEventLifetimeHours = 24;
    static constexpr int defaultCheckIntervalSeconds = 10;
    static constexpr int defaultAttemptsProcessEvent = 5;

    // Hours after which sent events are deleted.
    int eventLifetime() const { return getInt(eventLifetimeKey, defaultEventLifetimeHours); }
    // Seconds between two delivery runs.
    int checkInterval() const { return getInt(checkIntervalKey, defaultCheckIntervalSeconds); }
    // The minimum of one attempt is applied when writing, not here.
    int attemptsProcessEvent() const { return getInt(attemptsProcessEventKey, defaultAttemptsProcessEvent); }

    bool setEventLifetime(int hours) { return set(eventLifetimeKey, hours, true); }
    bool setCheckInterval(int seconds) { return set(checkIntervalKey, seconds, true); }
    // At least one attempt.
    bool setAttemptsProcessEvent(int attempts) { return set(attemptsProcessEventKey, qMax(1, attempts), true); }

private:
    // Lets the template reach the private constructor.
    friend class SettingsSingletonTemplate<EventsSettings>;
    EventsSettings();
};
