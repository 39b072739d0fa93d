#pragma once

#include <functional>

// Console control on Linux: SIGINT, SIGTERM and SIGHUP stop the server. A thread of its own takes
// each signal, whatever the application's thread is doing: it begins the stop there at once, then
// makes the application's event loop exit with code 0, after which the application object shuts
// the server down in order.
namespace ConsoleControl {

// Installs the signal handlers and ignores SIGPIPE. A signal that arrives before watch() is kept
// and acted on as soon as the watching thread runs.
void install();

// Starts the thread that acts on the signals: for each, `beginStop` (which any thread may call and
// which waits for nothing), then the exit of the application's event loop.
void watch(std::function<void()> beginStop);

// Ends the watching thread; signals after it are ignored.
void unwatch();

}
