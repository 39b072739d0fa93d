#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// Delivery of notification events.
class EventsSettings : public BaseSettings, public SettingsSingltoneTemlate<EventsSettings> {
    Q_OBJECT
public:
    static inline const QString eventLifetimeKey = QStringLiteral("EventsSettings/lifetime");
    static inline const QString checkIntervalKey = QStringLiteral("EventsSettings/check_interval");
    static inline const QString attemptsProcessEventKey = QStringLiteral("EventsSettings/attempts_process_event");

private:
    friend class SettingsSingltoneTemlate<EventsSettings>;
    EventsSettings();
};
