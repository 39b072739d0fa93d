/*
 * Keeps the thread in its event loop until quit() or exit() ends it.
 */
#include "maintenance/DiskFreeSpaceCheckerThread.h"

void DiskFreeSpaceCheckerThread::run()
{
    exec();
}

void DiskFreeSpaceCheckerThread::checkStorages()
{
}
