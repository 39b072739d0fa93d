/*
 * Looks up a command field in a constant table and returns a string literal, which the caller must
 * not free.
 */
#include "dimse/DimseCommandName.h"

#include <QHash>

const char* dimseCommandName(int commandField)
{
    // Built once, at the first call, and only read afterwards. A response has the value of its
    // request plus 0x8000, as 0x0020 and 0x8020 for C-Find; 0x0FFF has no such partner.
    static const QHash<int, const char*> names = {
        {0x0000, "nothing"},
        {0x0001, "C-Store request"},
        {0x8001, "C-Store response"},
        {0x0010, "C-Get request"},
        {0x8010, "C-Get response"},
        {0x0020, "C-Find request"},
        {0x8020, "C-Find response"},
        {0x0021, "C-Move request"},
        {0x8021, "C-Move response"},
        {0x0030, "C-Echo request"},
        {0x8030, "C-Echo response"},
        {0x0100, "N-Event-report request"},
        {0x8100, "N-Event-report response"},
        {0x0110, "N-Get request"},
        {0x8110, "N-Get response"},
        {0x0120, "N-Set request"},
        {0x8120, "N-Set response"},
        {0x0130, "N-Action request"},
        {0x8130, "N-Action response"},
        {0x0140, "N-Create request"},
        {0x8140, "N-Create response"},
        {0x0150, "N-Delete request"},
        {0x8150, "N-Delete response"},
        {0x0FFF, "C-Cansel request"},
    };
    // A value outside the table gets this text, so the result is never null.
    return names.value(commandField, "unknown command");
}
