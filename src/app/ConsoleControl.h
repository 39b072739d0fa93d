#pragma once

class QCoreApplication;

// Console control on Linux: SIGINT, SIGTERM and SIGHUP make the application's event loop exit
// with code 0, after which the application object shuts the server down in order.
namespace ConsoleControl {

// Installs the signal handlers and ignores SIGPIPE. A signal that arrives before watch() is kept and acted on as soon
// as the event loop runs.
void install();

// Acts on the signals from the application's event loop; call on the application's thread.
void watch(QCoreApplication& application);

}
