#pragma once

// The C library's local time, made cheap to ask for.
namespace LocalTimeZone {

// With TZ unset, every local-time conversion stats the system zone file again to see whether it
// changed; naming that file in TZ (":/etc/localtime") keeps the zone read once. Nothing changes
// when TZ is set or the file is missing. Call it first thing in main, before any thread starts,
// since it changes the environment.
void pinSystemZone();

}
