#include "settings/ExchangeSettings.h"

ExchangeSettings::ExchangeSettings()
    : BaseSettings({enabledKey,
                    hostKey,
                    portKey,
                    channelKey,
                    urlKey,
                    userKey,
                    nameKey,
                    passwordKey})
{
    setObjectName(QStringLiteral("ExchangeSettings"));
}
