#pragma once

#include "dimse/transport/RequestArrival.h"
#include "dimse/transport/WaitingConnection.h"

#include "core/AdmissionRoom.h"

namespace Dicom {

// What a waiting connection on a plain port has sent of its request, as it came: a request longer
// than a socket holds back is taken off its socket meanwhile, into a buffer of its own (its room
// the holder's in the request buffers).
class PlainRequestWait {
public:
    static RequestArrival arrival(WaitingConnection& waiting, AdmissionRoom& room);
};

}
