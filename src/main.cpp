/*
 * Pins the time zone before ProcessEntry starts; its result becomes the exit code.
 */
#include "app/ProcessEntry.h"
#include "core/LocalTimeZone.h"

int main(int argc, char** argv)
{
    LocalTimeZone::pinSystemZone();
    return ProcessEntry::run(argc, argv);
}
