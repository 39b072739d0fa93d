#pragma once

// The process's file descriptors against its open-file limit. Every connection, file, database
// link and thread's wake-up takes one; a process that runs out may be ended by a library that
// cannot make its own (GLib aborts when a new thread gets no wake-up descriptor).
class FileDescriptors {
public:
    // How long a count may serve for the calls after it, besides what they took since.
    static constexpr int countLifetimeMs = 1000;

    // Raises the soft limit to the hard one, which services are often started with far below;
    // returns the limit in force afterwards (-1 when the system does not tell, 0 for none).
    static long raiseLimit();
    // The soft limit in force (-1 when the system does not tell, 0 for none).
    static long limit();
    // Descriptors kept free under `limit` for the database, storage files and HTTP: connections
    // of peers may not take them.
    static long reserve(long limit);
    // Descriptors open now; -1 when the system does not tell.
    static long openCount();
    // Whether `more` descriptors opened now would leave less than the reserve free. Called before
    // each step that may open up to `more` (a connection accepted, a task that may start a thread):
    // the descriptors are counted afresh only when what the calls since the last count asked for
    // could have reached the reserve, or a second after the last count, so that a busy port far
    // from its limit does not list every descriptor for every connection.
    static bool nearLimit(long more);
    // How many times nearLimit has listed the descriptors so far: a test tells by it which steps
    // cost a count.
    static long listings();
};
