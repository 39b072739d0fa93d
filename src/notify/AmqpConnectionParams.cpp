/*
 * Copies the broker settings into a plain value that later changes of the settings do not touch;
 * the setting named url fills the virtual host.
 */
#include "notify/AmqpConnectionParams.h"

#include "settings/ExchangeSettings.h"

AmqpConnectionParams AmqpConnectionParams::fromSettings()
{
    const ExchangeSettings& settings = *ExchangeSettings::instance();
    AmqpConnectionParams params;
    params.host = settings.host();
    params.port = settings.port();
    params.channel = settings.channel();
    params.virtualHost = settings.url();
    params.user = settings.user();
    params.password = settings.password();
    return params;
}
