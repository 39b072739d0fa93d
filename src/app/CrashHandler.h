#pragma once

#include <QString>

// Writes one crash dump per process: when a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// hits any thread, the first one writes the signal, the faulting address and a backtrace into the
// dump file, and the process then ends with that signal. Later faults write nothing.
namespace CrashHandler {

// The dump file for a log folder: the file named by MARVESSA_CRASH_DUMP when it is set, else
// "crash.dmp" beside the logs.
QString dumpFileFor(const QString& logFolder);

// Installs the handler; the dump goes to the given file (replacing an older dump).
void install(const QString& dumpFilePath);

// Moves the dump file, for example when the log folder changes.
void setDumpFilePath(const QString& dumpFilePath);
QString dumpFilePath();

}
