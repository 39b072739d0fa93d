#include "core/ApplicationInfo.h"

#include <cstdio>

int main(int, char**)
{
    std::printf("Application Version: %s\n", ApplicationInfo::versionText().toUtf8().constData());
    return 0;
}
