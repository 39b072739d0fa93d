/*
 * Splits a run by argument count: any argument leads to the command line answer alone, with no
 * application object built; otherwise the process is prepared first and the event loop runs after.
 * Both a finished primary instance and one that finds another already running end with 0.
 */
#include "app/ProcessEntry.h"

#include "app/ConsoleControl.h"
#include "app/CrashHandler.h"
#include "app/PacsServerApplication.h"
#include "core/ApplicationInfo.h"
#include "core/HeapTrimmer.h"
#include "settings/LoggingSettings.h"

#include <clocale>
#include <cstdio>
#include <cstring>

namespace ProcessEntry {
namespace {

const char* const localServerKey = "PACS_LOCAL_SERVER";
char fallbackProgramName[] = "marvessa-dicom-server";

void printKeyList()
{
    std::fputs("Invalid key.\n"
               "Available keys:\n"
               "  -v, --version  Display application version information\n"
               "\n",
               stdout);
}

}  // namespace

int processCommandLine(int argc, char** argv)
{
    // An unknown key doesn't end the loop: "-x -v" prints the key list, then the version, and
    // returns 0; "-x" alone returns 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("Application Version: %s\n", ApplicationInfo::versionText().toUtf8().constData());
            return 0;
        }
        printKeyList();
    }
    return 1;
}

int runApplication(char* programName)
{
    // Qt keeps referring to argc and argv, so both are declared before the application and outlive
    // it.
    int argc = 1;
    char* argv[] = {programName, nullptr};
    PacsServerApplication application(argc, argv, QString::fromLatin1(localServerKey));
    if (application.isPrimary()) {
        ConsoleControl::watch([&application] { application.beginStop(); });
        application.exec();
        // The watcher captured the application by reference, so it goes before the application
        // does.
        ConsoleControl::unwatch();
    } else {
        std::puts("Marvessa DICOM Server is already running on this machine; this instance ends.");
    }
    std::fflush(stdout);
    return 0;
}

int run(int argc, char** argv)
{
    if (argc >= 2)
        return processCommandLine(argc, argv) != 0 ? 1 : 0;
    HeapTrimmer::configureAllocator();
    CrashHandler::install(CrashHandler::dumpFileFor(defaultLogDirectory()));
    std::setlocale(LC_ALL, "");
    ConsoleControl::install();
    return runApplication(argc > 0 && argv[0] ? argv[0] : fallbackProgramName);
}

}
