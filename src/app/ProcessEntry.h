#pragma once

// How the process runs: with arguments it answers the command line and ends; without, it runs
// the server in the console until a console signal ends it.
namespace ProcessEntry {

// The exit code of the process.
int run(int argc, char** argv);

// Answers the command-line keys from the second argument on: 0 when a known key was handled, 1
// when none was.
int processCommandLine(int argc, char** argv);

// Builds the application object and runs its event loop when this is the primary instance;
// always 0.
int runApplication(char* programName);

}
