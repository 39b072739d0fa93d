#include "settings/HttpServiceSettings.h"

HttpServiceSettings::HttpServiceSettings()
    : BaseSettings({httpPortKey,
                    webLoginKey,
                    webPasswordKey,
                    webLifetimeKey,
                    webAcceptAddressKey,
                    webMasterCookieKey,
                    maxHttpPayloadSizeKey,
                    importSessionTimeoutKey})
{
    setObjectName(QStringLiteral("HttpServiceSettings"));
}
