/*
 * Points TZ at the system zone file when that file is readable, then has tzset() take it up.
 */
#include "core/LocalTimeZone.h"

#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace LocalTimeZone {

void pinSystemZone()
{
    static const char systemZoneFile[] = "/etc/localtime";
    if (std::getenv("TZ") != nullptr || ::access(systemZoneFile, R_OK) != 0)
        return;
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}

}
