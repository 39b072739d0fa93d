#include "core/PeerBytes.h"

SharedRoom& PeerBytes::process()
{
    static SharedRoom room(SharedRoom::Bounds{defaultTotal, margin});
    return room;
}
