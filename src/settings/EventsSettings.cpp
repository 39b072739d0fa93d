/*
 * Hands the event delivery keys to BaseSettings, which loads and caches them.
 */
#include "settings/EventsSettings.h"

EventsSettings::EventsSettings() : BaseSettings({eventLifetimeKey, checkIntervalKey, attemptsProcessEventKey})
{
    setObjectName(QStringLiteral("EventsSettings"));
}
