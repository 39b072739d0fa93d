#pragma once

#include <chrono>

// The process's stop, as work that runs long sees it: once it began, such work (the structure
// check of a data set, the server's own long loops) ends early as a failure nobody is told of as
// a success. Work a stop can't cut (a library's parse, a handler) and that still runs once its
// owner's stop stopped waiting is left to the process's end: its owner says so here, and the
// process then ends without taking down what that work uses. Thread-safe.
class ProcessStop {
public:
    // How long a service's stop waits for its work from the stop's beginning: longer than real
    // work takes to write its last answers once its reading was cut.
    static constexpr std::chrono::milliseconds grace{2000};

    static void begin();
    static bool begun();
    // Services start again after a stop (tests start and stop them in one process).
    static void resume();
    // The time since the stop began (none before it).
    static std::chrono::milliseconds sinceBegun();
    // How long a wait of the stop may still take: what is left of the grace once the stop began,
    // -1 (no bound) before.
    static int waitLeftMs();
    // What a stop could wait for no longer: `count` tasks still running, left to the process's end.
    static void leaveRunning(int count);
    static int leftRunning();
};
