/*
 * The thread's body is a bare Qt event loop that lasts until it is told to quit.
 */
#include "maintenance/GarbageCollectorThread.h"

void GarbageCollectorThread::run()
{
    exec();
}

void collectGarbage()
{
}
