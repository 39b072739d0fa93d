#include "http/ConnectionLimits.h"

#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"

namespace Http {

ConnectionLimits ConnectionLimits::fromSettings()
{
    constexpr int millisecondsPerSecond = 1000;
    const HttpServiceSettings& http = *HttpServiceSettings::instance();
    ConnectionLimits limits;
    limits.idleTimeoutMs = http.idleTimeout() * millisecondsPerSecond;
    limits.requestTimeoutMs = http.requestTimeout() * millisecondsPerSecond;
    limits.maxConnections = http.maxConnections();
    limits.maxConnectionsPerAddress = http.maxConnectionsPerAddress();
    limits.spoolFolder = ServicesSettings::instance()->workFolder();
    return limits;
}

}
